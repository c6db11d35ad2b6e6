% Times the four functions in this one Octave process at 512x512, n = 16 and 50, on the default threads against SHRINKAGE_NUM_THREADS=1, asking for the components only and for every output, and splits each call into the host boundary and the kernel.
%
% Usage (from scripts/bench.sh): threads_bench(folder), the native or MEX files there. The components
% are [Z1,Z2] = shrink, [Z1,Z2,Z3] = brevane and corbiel, [Z1,...,Z4] =
% tamzolt. The boundary of a call is the same call with n = 0 (shrink, with
% its fixed 50 directions, has none): the arguments reach the function and
% the same outputs come back, with no direction to run; the kernel is the
% rest. Times are the best of 15 calls after one warm-up, in milliseconds;
% the workers sleep between calls as between a user's calls (each call is
% preceded by 2 ms of other work).
function threads_bench(folder)
  addpath(folder);
  side = 512;
  lambda = 1.0;
  randn('seed', 1);
  X = cell(1, 4);
  for j = 1:4
    X{j} = complex(randn(side), randn(side));
  end
  names = {'shrink', 'brevane', 'corbiel', 'tamzolt'};
  components = [2, 3, 3, 4];
  everything = [2, 7, 6, 10];
  cpus = nproc();
  fprintf('octave threads: %dx%d, %d CPUs, default threads against SHRINKAGE_NUM_THREADS=1, best of 15 calls, ms\n', ...
          side, side, cpus);
  fprintf('%-8s %3s %-10s %9s %9s %8s %9s %9s %9s %9s\n', 'function', 'n', 'outputs', '1 thr', 'default', ...
          'speed-up', 'bound 1', 'bound def', 'kernel 1', 'kernel def');
  previous = getenv('SHRINKAGE_NUM_THREADS');
  for i = 1:numel(names)
    for n = [16, 50]
      if strcmp(names{i}, 'shrink') && n ~= 50
        continue;
      end
      for outputs = unique([components(i), everything(i)])
        label = 'components';
        if outputs == everything(i)
          label = 'all';
          if outputs == components(i)
            label = 'all (=Z)';
          end
        end
        f = str2func(names{i});
        args = bench_arguments(names{i}, X, lambda, n);
        none = bench_arguments(names{i}, X, lambda, 0);
        t = zeros(1, 2);
        b = NaN(1, 2);
        settings = {'1', ''};
        for s = 1:2
          if isempty(settings{s})
            setenv('SHRINKAGE_NUM_THREADS', previous);
            if isempty(previous)
              unsetenv('SHRINKAGE_NUM_THREADS');
            end
          else
            setenv('SHRINKAGE_NUM_THREADS', settings{s});
          end
          t(s) = best_call_time(f, args, outputs, 15);
          if ~strcmp(names{i}, 'shrink')
            b(s) = best_call_time(f, none, outputs, 15);
          end
        end
        fprintf('%-8s %3d %-10s %9.2f %9.2f %7.1fx %9.2f %9.2f %9.2f %9.2f\n', names{i}, n, label, t(1), t(2), ...
                t(1) / t(2), b(1), b(2), t(1) - b(1), t(2) - b(2));
      end
    end
  end
  if isempty(previous)
    unsetenv('SHRINKAGE_NUM_THREADS');
  else
    setenv('SHRINKAGE_NUM_THREADS', previous);
  end
end
