% Times the Octave call of each function against the kernel alone, for the native functions (.oct) and the interleaved MEX files, at 512x512 and on a 181x217x181 volume; then brevane's n = 0 call against its n = 16 call.
%
% Usage (from scripts/bench.sh): boundary_bench(native_folder, mex_folder, kernel_csv).
% kernel_csv is the bench harness's CSV of its call/ group: the same kernel
% calls with interleaved arrays whose pages are already there, the outputs
% requested, the frame's thread count (or one thread). Every call asks for
% the components, as users do ([Z1,Z2] = shrink, [Z1,Z2,Z3] = brevane and
% corbiel, [Z1,..,Z4] = tamzolt), n = 16 (shrink: its 50 directions), on the
% default threads and on one (SHRINKAGE_NUM_THREADS=1). "outside" is the call
% minus the kernel alone: reading the arguments, creating the outputs and
% faulting in their pages, and, for a MEX file, Octave's copy of every
% output. Times are the best of 15 calls (512x512) or 3 (volume) after one
% warm-up, in milliseconds; the volume's data are normal random values
% (sigma 1), like the harness's.
function boundary_bench(native_folder, mex_folder, kernel_csv)
  names = {'shrink', 'brevane', 'corbiel', 'tamzolt'};
  components = [2, 3, 3, 4];
  kernel = kernel_times(kernel_csv);

  % The MEX files under distinct names (name_mex.mex) beside the native ones.
  [~, staging_cleanup] = stage_mex_files(native_folder, mex_folder);

  previous = getenv('SHRINKAGE_NUM_THREADS');
  restore = onCleanup(@() thread_setting('default', previous));
  shapes = {[512, 512], [181, 217, 181]};
  labels = {'512x512', '181x217x181'};
  runs = [15, 3];
  fprintf('octave boundary: the call against the kernel alone (harness), components, n = 16 (shrink 50), best of 15 (512x512) or 3 (volume), ms; %d CPUs\n', nproc());
  fprintf('%-8s %-12s %-8s %9s %9s %9s %9s %9s %11s\n', 'function', 'size', 'threads', 'kernel', 'native', ...
          'outside', 'mex', 'outside', 'native/mex');
  for s = 1:numel(shapes)
    X = bench_inputs(shapes{s});
    count = prod(shapes{s});
    for i = 1:numel(names)
      n = 16;
      if strcmp(names{i}, 'shrink')
        n = 50;
      end
      args = bench_arguments(names{i}, X, 1.0, n);
      for setting = {'default', '1'}
        thread_setting(setting{1}, previous);
        native = best_call_time(str2func(names{i}), args, components(i), runs(s));
        mex = best_call_time(str2func([names{i} '_mex']), args, components(i), runs(s));
        alone = kernel_time(kernel, sprintf('call/%s/%d/%d/components/%s', names{i}, count, n, setting{1}));
        fprintf('%-8s %-12s %-8s %9.2f %9.2f %9.2f %9.2f %9.2f %10.2fx\n', names{i}, labels{s}, setting{1}, alone, ...
                native, native - alone, mex, mex - alone, mex / native);
      end
    end
    clear X args;
  end

  % brevane: what a call costs outside the kernel, as an n = 0 call (no
  % direction to run: arguments read, outputs created and returned) against
  % the n = 16 call, 512x512, components, default threads.
  randn('seed', 1);
  X = cell(1, 3);
  for j = 1:3
    X{j} = complex(randn(512), randn(512));
  end
  thread_setting('default', previous);
  fprintf('\nbrevane 512x512 components, default threads, best of 15, ms:\n');
  for form = {'', '_mex'}
    f = str2func(['brevane' form{1}]);
    none = best_call_time(f, {X{:}, 1.0, 0}, 3, 15);
    full = best_call_time(f, {X{:}, 1.0, 16}, 3, 15);
    kind = 'native';
    if ~isempty(form{1})
      kind = 'mex';
    end
    fprintf('  %-6s n = 0: %6.2f   n = 16: %6.2f   n = 0 / n = 16: %5.1f%%\n', kind, none, full, 100 * none / full);
  end
end
