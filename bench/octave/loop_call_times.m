% Times [out{1:outputs}] = f(args{:}) in a user's loop, each call's outputs replacing the previous ones, with each call's page faults and system time; with split, also the `clear` of the previous outputs alone and the call into cleared outputs.
%
% Returns medians in ms over `runs` calls after one warm-up: t.loop the call
% with the assignment that frees the previous outputs, t.faults its minor
% page faults (getrusage, read outside the timed part), t.sys its system
% time (every thread, the mean over the runs). With `split` true, a second
% loop clears the previous outputs first: t.free is that `clear` alone,
% t.cleared the call that follows and t.cleared_faults its faults (its
% outputs can take the blocks just freed). No other work runs between the
% calls.
function t = loop_call_times(f, args, outputs, runs, split)
  out = cell(1, outputs);
  [out{:}] = f(args{:});
  loop = zeros(1, runs);
  faults = zeros(1, runs);
  sys = zeros(1, runs);
  for r = 1:runs
    u0 = getrusage();
    tic;
    [out{:}] = f(args{:});
    loop(r) = toc;
    u1 = getrusage();
    faults(r) = u1.minflt - u0.minflt;
    sys(r) = (u1.stime.sec - u0.stime.sec) + 1e-6 * (u1.stime.usec - u0.stime.usec);
  end
  t.loop = 1000 * median(loop);
  t.faults = median(faults);
  t.sys = 1000 * mean(sys);
  if ~split
    return;
  end
  cleared = zeros(1, runs);
  free = zeros(1, runs);
  cleared_faults = zeros(1, runs);
  for r = 1:runs
    tic;
    clear out;
    free(r) = toc;
    out = cell(1, outputs);
    u0 = getrusage();
    tic;
    [out{:}] = f(args{:});
    cleared(r) = toc;
    u1 = getrusage();
    cleared_faults(r) = u1.minflt - u0.minflt;
  end
  t.free = 1000 * median(free);
  t.cleared = 1000 * median(cleared);
  t.cleared_faults = median(cleared_faults);
end
