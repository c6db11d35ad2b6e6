% Prints the loop tables of the Octave functions: the native functions and the MEX files in a user's loop (each call's outputs replace the previous ones) against the kernel alone, split by cause; default threads against one; the 1x1 call; and against the MEX file a lab would write.
%
% Usage (from scripts/bench.sh): loop_bench(native_folder, mex_folder, lab_folder, kernel_csv, touch_csv)
% lab_folder holds NAME_lab.mex and NAME_scalar.mex (scripts/build-lab-mex.sh),
% kernel_csv the harness's call/ rows, touch_csv the first-touch cost per page
% that bench/loop_bench.cpp measured on each call's threads. Inputs are normal
% random values (sigma 1), lambda 1, corbiel a = 1, b = -0.5; the volume
% 181x217x181 is one call over the whole array.
function loop_bench(native_folder, mex_folder, lab_folder, kernel_csv, touch_csv)
  names = {'shrink', 'brevane', 'corbiel', 'tamzolt'};
  components = [2, 3, 3, 4];
  everything = [2, 7, 6, 10];
  matrices = [2, 6, 6, 8];
  kernel = kernel_times(kernel_csv);
  touch = dlmread(touch_csv, ',', 1, 0);
  [~, staging_cleanup] = stage_mex_files(native_folder, mex_folder);
  addpath(lab_folder);
  previous = getenv('SHRINKAGE_NUM_THREADS');
  restore = onCleanup(@() thread_setting('default', previous));
  thread_setting('default', previous);
  shapes = {[512, 512], [181, 217, 181]};
  labels = {'512x512', '181x217x181'};
  runs = [21, 5];
  forms = {'', '_mex'};
  form_names = {'native', 'mex'};

  fprintf(['Octave loop: each call''s outputs replace the previous ones, default threads, median of 21 calls ' ...
           '(512x512) or 5 (volume), ms. loop: the call and its assignment (the previous outputs freed there); ' ...
           'kernel: the harness''s call/ row, pages already there (n = 0: the n = 16 kernel, in brackets, and the ' ...
           'ratio against it); faults: minor page faults of the loop call (thousands); fault: faults x the ' ...
           'first-touch cost per 4 KiB page measured on the call''s threads (loop_bench); compute: the kernel alone ' ...
           '(0 at n = 0); free: `clear` of the previous outputs, timed alone in a second loop; sys: the loop call''s ' ...
           'system time, every thread; rest: loop - compute - fault - free (creating the outputs, reading the ' ...
           'arguments, Octave''s own work and, for the MEX form, its copy of every output); after clear: the call ' ...
           'into cleared outputs (which can take the blocks just freed) and its faults (k).\n\n']);
  fprintf('| function | size | n | outputs | form | loop | kernel | loop / kernel | faults (k) | fault | compute | free | sys | rest | after clear | its faults (k) |\n');
  fprintf('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n');
  for s = 1:numel(shapes)
    X = bench_inputs(shapes{s});
    count = prod(shapes{s});
    for i = 1:numel(names)
      full_n = 16;
      if strcmp(names{i}, 'shrink')
        full_n = 50;
      end
      for n = unique([full_n, 0], 'stable')
        if strcmp(names{i}, 'shrink') && n == 0
          continue;
        end
        args = bench_arguments(names{i}, X, 1.0, n);
        for every = [false, true]
          outputs = components(i);
          blocks = components(i);
          label = 'components';
          if every
            outputs = everything(i);
            blocks = matrices(i);
            label = 'every';
          end
          % n = 0 is set against the n = 16 kernel.
          kernel_n = n + 16 * (n == 0);
          alone = kernel_time(kernel, sprintf('call/%s/%d/%d/%s/default', names{i}, count, kernel_n, ...
                                              ifelse(every, 'all', 'components')));
          per_fault = touch_cost(touch, count, n, blocks);
          for k = 1:numel(forms)
            t = loop_call_times(str2func([names{i} forms{k}]), args, outputs, runs(s), true);
            compute = alone * (n ~= 0);
            fault = t.faults * per_fault / 1000;
            kernel_text = sprintf('%.2f', alone);
            if n == 0
              kernel_text = sprintf('(%.2f)', alone);
            end
            fprintf('| %s | %s | %d | %s | %s | %.2f | %s | %.2fx | %.1f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f |\n', ...
                    names{i}, labels{s}, n, label, form_names{k}, t.loop, kernel_text, t.loop / alone, t.faults / 1000, ...
                    fault, compute, t.free, t.sys, t.loop - compute - fault - t.free, t.cleared, t.cleared_faults / 1000);
          end
        end
      end
    end
    clear X args;
  end
  fprintf('\nshrink has no n (its 50 directions are fixed): no n = 0 rows.\n');

  % Threads in the loop: default against SHRINKAGE_NUM_THREADS=1.
  fprintf('\nOctave loop, default threads against SHRINKAGE_NUM_THREADS=1, 512x512, components, median of 21 calls, ms (%d CPUs):\n\n', nproc());
  fprintf('| function | n | form | 1 thread | default | speed-up |\n|---|---|---|---|---|---|\n');
  X = bench_inputs([512, 512]);
  for i = 1:numel(names)
    for n = [16, 50]
      if strcmp(names{i}, 'shrink') && n == 16
        continue;
      end
      args = bench_arguments(names{i}, X, 1.0, n);
      for k = 1:numel(forms)
        f = str2func([names{i} forms{k}]);
        thread_setting('1', previous);
        one = loop_call_times(f, args, components(i), 21, false);
        thread_setting('default', previous);
        def = loop_call_times(f, args, components(i), 21, false);
        fprintf('| %s | %d | %s | %.2f | %.2f | %.2fx |\n', names{i}, n, form_names{k}, one.loop, def.loop, ...
                one.loop / def.loop);
      end
    end
  end

  % The 1x1 call: ours against the plain scalar MEX file and Octave's builtin
  % abs through a handle (one output), all in the loop form.
  fprintf(['\n1x1 call in a loop, components, n = 16 (shrink 50), default threads, us per call (median of 7 ' ...
           'loops of 2000 calls); scalar mex: bench/lab_mex.c without OpenMP; builtin: Octave''s abs through a ' ...
           'handle, one output:\n\n']);
  fprintf('| function | native | mex | scalar mex | builtin | native / scalar mex | mex / scalar mex |\n|---|---|---|---|---|---|---|\n');
  x1 = cellfun(@(v) v(1), X, 'UniformOutput', false);
  builtin = small_call_time(@abs, {x1{1}}, 1);
  for i = 1:numel(names)
    args = bench_arguments(names{i}, x1, 1.0, 16);
    native = small_call_time(str2func(names{i}), args, components(i));
    mex = small_call_time(str2func([names{i} '_mex']), args, components(i));
    scalar = small_call_time(str2func([names{i} '_scalar']), args, components(i));
    fprintf('| %s | %.1f | %.1f | %.1f | %.1f | %.2fx | %.2fx |\n', names{i}, native, mex, scalar, builtin, ...
            native / scalar, mex / scalar);
  end

  % The version a lab would write next: every output, its element loop on
  % every core (OpenMP), in the loop.
  fprintf(['\nAgainst the MEX file a lab would write (bench/lab_mex.c: OpenMP over the elements, every output), ' ...
           'in the loop, default threads (OpenMP: every CPU), median of 21 calls (512x512) or 5 (volume), ms:\n\n']);
  fprintf('| function | size | n | lab | native | mex | lab / native | lab / mex |\n|---|---|---|---|---|---|---|---|\n');
  for s = 1:numel(shapes)
    X = bench_inputs(shapes{s});
    for i = 1:numel(names)
      ns = [16, 50];
      if s == 2
        ns = 16;
      end
      if strcmp(names{i}, 'shrink')
        ns = 50;
      end
      for n = ns
        args = bench_arguments(names{i}, X, 1.0, n);
        lab = loop_call_times(str2func([names{i} '_lab']), args, everything(i), runs(s), false);
        native = loop_call_times(str2func(names{i}), args, everything(i), runs(s), false);
        mex = loop_call_times(str2func([names{i} '_mex']), args, everything(i), runs(s), false);
        fprintf('| %s | %s | %d | %.2f | %.2f | %.2f | %.1fx | %.1fx |\n', names{i}, labels{s}, n, lab.loop, ...
                native.loop, mex.loop, lab.loop / native.loop, lab.loop / mex.loop);
      end
    end
    clear X args;
  end
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

% us per page of the first touch measured for this call's size, n and blocks.
function us = touch_cost(touch, count, n, blocks)
  row = find(touch(:, 1) == count & touch(:, 2) == n & touch(:, 3) == blocks, 1);
  if isempty(row)
    us = NaN;
  else
    us = touch(row, 5);
  end
end

% Median us per call of 7 loops of 2000 calls, outputs replacing the previous ones.
function us = small_call_time(f, args, outputs)
  out = cell(1, outputs);
  [out{:}] = f(args{:});
  loops = zeros(1, 7);
  for r = 1:7
    tic;
    for k = 1:2000
      [out{:}] = f(args{:});
    end
    loops(r) = toc / 2000;
  end
  us = 1e6 * median(loops);
end
