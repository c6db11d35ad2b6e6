% Records the checks of frames done by parallel workers against the same frames done in one process: the same bits, the thread setting seen and used by each worker; returns the workers' process ids and host names.
%
% [pids, hosts] = check_frames(label, results, reference, threads): results
% and reference are cells of frame_step outputs for the same frames; each
% result's nine arrays must have the bits of the reference's, and its
% worker must have seen SHRINKAGE_NUM_THREADS = threads and run its calls
% on that many threads (frame_step's thread count).
function [pids, hosts] = check_frames(label, results, reference, threads)
  expect_true(numel(results) == numel(reference), '%s: %d results for %d frames', label, ...
              numel(results), numel(reference));
  pids = zeros(1, numel(results));
  hosts = cell(1, numel(results));
  for k = 1:min(numel(results), numel(reference))
    out = results{k};
    ref = reference{k};
    info = out{end};
    same = numel(out) == numel(ref);
    for j = 1:numel(ref) - 1
      same = same && same_bits(out{j}, ref{j});
    end
    expect_true(same, '%s: frame %d has the bits of the one-process call', label, k);
    expect_true(strcmp(info.setting, sprintf('%d', threads)), ...
                '%s: frame %d: the worker saw SHRINKAGE_NUM_THREADS "%s", not "%d"', label, k, info.setting, threads);
    expect_true(info.after - info.base == 2 * (threads - 1), ...
                '%s: frame %d: the worker went from %d to %d threads, not to %d (%d threads per call)', ...
                label, k, info.base, info.after, info.base + 2 * (threads - 1), threads);
    pids(k) = info.pid;
    hosts{k} = info.host;
  end
end

% Same size, complexity and bit patterns of the real and imaginary parts
% (NaNs and signed zeros count); typecast, as bits_of's text is slow at
% these sizes.
function same = same_bits(x, y)
  same = isequal(size(x), size(y)) && iscomplex(x) == iscomplex(y) && ...
         isequal(typecast(real(x(:)), 'uint64'), typecast(real(y(:)), 'uint64')) && ...
         isequal(typecast(imag(x(:)), 'uint64'), typecast(imag(y(:)), 'uint64'));
end
