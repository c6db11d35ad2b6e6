% Best time in milliseconds of `runs` calls [out{1:outputs}] = f(args{:}) after one warm-up, each preceded by 2 ms of other work so that the pool's workers sleep between calls as between a user's.
%
% The previous call's outputs are cleared before each timed call, so that
% freeing them is not timed.
function ms = best_call_time(f, args, outputs, runs)
  out = cell(1, outputs);
  [out{:}] = f(args{:});
  ms = Inf;
  for run = 1:runs
    clear out;
    out = cell(1, outputs);
    pause(0.002);
    tic;
    [out{:}] = f(args{:});
    ms = min(ms, 1000 * toc);
  end
end
