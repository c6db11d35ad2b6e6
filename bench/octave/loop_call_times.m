% Times [out{1:outputs}] = f(args{:}) in a user's loop, each call's outputs replacing the previous ones; with split, also the calls after the previous outputs were cleared, the clear alone, and each call's page faults and system time.
%
% Returns medians in ms over `runs` calls after one warm-up: t.loop the call
% with the assignment that frees the previous outputs; with `split` true,
% t.free the `clear` of the previous outputs alone, t.call the call into a
% cleared cell (its outputs' creation, page faults and computation),
% t.faults the minor page faults of that call (getrusage), t.sys its system
% time (every thread, the mean over the runs). No other work runs between
% the calls.
function t = loop_call_times(f, args, outputs, runs, split)
  out = cell(1, outputs);
  [out{:}] = f(args{:});
  loop = zeros(1, runs);
  for r = 1:runs
    tic;
    [out{:}] = f(args{:});
    loop(r) = toc;
  end
  t.loop = 1000 * median(loop);
  if ~split
    return;
  end
  call = zeros(1, runs);
  free = zeros(1, runs);
  faults = zeros(1, runs);
  sys = zeros(1, runs);
  for r = 1:runs
    tic;
    clear out;
    free(r) = toc;
    out = cell(1, outputs);
    u0 = getrusage();
    tic;
    [out{:}] = f(args{:});
    call(r) = toc;
    u1 = getrusage();
    faults(r) = u1.minflt - u0.minflt;
    sys(r) = (u1.stime.sec - u0.stime.sec) + 1e-6 * (u1.stime.usec - u0.stime.usec);
  end
  t.call = 1000 * median(call);
  t.free = 1000 * median(free);
  t.faults = median(faults);
  t.sys = 1000 * mean(sys);
end
