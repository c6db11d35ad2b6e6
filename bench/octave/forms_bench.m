% Times the separate- and the interleaved-complex builds of the four functions end to end in this one Octave process, at 512x512 with n = 16 and 50, split into the host boundary and the rest.
%
% Usage (from scripts/bench.sh): forms_bench(separate_folder, interleaved_folder).
% Each function is called with one output requested, as z = f(...). The
% boundary of a call is the same call with n = 0: the arguments reach the
% MEX file and the outputs return to Octave as in the full call, while the
% kernel has no direction to run (shrink has its fixed 50 directions and no
% such call, so only its end-to-end time is given). The rest is the
% end-to-end time minus the boundary. Times are the best of 15 calls after
% one warm-up call, in milliseconds.
%
% Thread settings: each entry of `settings` is a value for the environment
% variable SHRINKAGE_NUM_THREADS ('' leaves the environment as it is: the
% default number of threads unless the caller set it); the
% table has one block of rows per setting.
function forms_bench(separate_folder, interleaved_folder)
  side = 512;
  lambda = 1.0;
  counts = [16, 50];
  names = {'shrink', 'brevane', 'corbiel', 'tamzolt'};
  forms = {'separate', 'interleaved'};
  settings = {'', '1'};

  % Both builds side by side under distinct names (name_separate.mex, ...):
  % a MEX file's function is named after its file.
  staging = tempname();
  mkdir(staging);
  cleanup = onCleanup(@() remove_folder(staging));
  folders = {separate_folder, interleaved_folder};
  for i = 1:numel(names)
    for k = 1:2
      copyfile(fullfile(folders{k}, [names{i} '.mex']), fullfile(staging, [names{i} '_' forms{k} '.mex']));
    end
  end
  addpath(staging);

  randn('seed', 1);
  X = cell(1, 4);
  for j = 1:4
    X{j} = complex(randn(side), randn(side));
  end
  arguments_of = @(name, n) bench_arguments(name, X, lambda, n);

  fprintf('octave forms: %dx%d, one output, best of 15 calls, ms\n', side, side);
  fprintf('%-8s %3s %-8s %12s %12s %12s %12s %12s %12s\n', 'function', 'n', 'threads', ...
          'sep total', 'sep bound', 'sep rest', 'int total', 'int bound', 'int rest');
  for s = 1:numel(settings)
    setting = settings{s};
    previous = getenv('SHRINKAGE_NUM_THREADS');
    if ~isempty(setting)
      setenv('SHRINKAGE_NUM_THREADS', setting);
    end
    label = setting;
    if isempty(label)
      label = 'default';
    end
    for i = 1:numel(names)
      for n = counts
        if strcmp(names{i}, 'shrink') && n ~= 50
          continue;
        end
        total = zeros(1, 2);
        boundary = NaN(1, 2);
        for k = 1:2
          f = str2func([names{i} '_' forms{k}]);
          args = arguments_of(names{i}, n);
          total(k) = median_time(@() f(args{:}));
          if ~strcmp(names{i}, 'shrink')
            args = arguments_of(names{i}, 0);
            boundary(k) = median_time(@() f(args{:}));
          end
        end
        fprintf('%-8s %3d %-8s %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f\n', names{i}, n, label, ...
                total(1), boundary(1), total(1) - boundary(1), total(2), boundary(2), total(2) - boundary(2));
      end
    end
    setenv('SHRINKAGE_NUM_THREADS', previous);
  end
  rmpath(staging);
end

function ms = median_time(f)
  z = f(); %#ok<NASGU>
  times = zeros(1, 15);
  for run = 1:numel(times)
    tic;
    z = f(); %#ok<NASGU>
    times(run) = toc;
  end
  ms = 1000 * min(times);
end

function remove_folder(folder)
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end
