% What the functions' calls leave in an Octave session's memory, in the form SHRINKAGE_OCTAVE_FORM names: huge-page advice only inside the blocks of live outputs, memory returned when the outputs are cleared, the allocator's statistics and settings as after the same loop over Octave's own arrays.
%
% Two loops as a user writes them, each call's outputs replacing the
% previous ones: outputs of 36 MB (above the largest size glibc serves from
% its heap by default, so each is a mapping of its own) and of 4 MiB (from
% the heap once glibc has raised its threshold). The reference is the same
% loop making Octave's own arrays of the same sizes (three made, then assigned). A function that kept
% blocks, changed the allocator's thresholds (mallopt) or advised memory
% beyond its blocks fails here, though every bit stays the same.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
setup_test();
work = tempname();
mkdir(work);
cleanup = onCleanup(@() confirm_recursive_rmdir(false, 'local') || rmdir(work, 's'));
[output, status] = mkoctfile('-o', fullfile(work, 'allocator_stats.oct'), ...
                             fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), 'allocator_stats.cc'));
if status ~= 0
  disp(output);
  error('test_memory: the test-only allocator_stats.oct does not build');
end
addpath(work);
randn('state', 5);

% The advised ranges of `now` that `before` did not have.
new_advice = @(before, now) now(~ismember(now, before, 'rows'), :);
% Whether every range lies inside one of the blocks.
inside = @(ranges, blocks) all(arrayfun(@(k) any(ranges(k, 1) >= blocks(:, 1) & ranges(k, 2) <= blocks(:, 2)), ...
                                        1:rows(ranges)));
MiB = 2^20;
margin = 8 * MiB;
% The bytes of each of an output's blocks: a real and an imaginary block in
% the separate MEX form, one block of pairs otherwise.
part_bytes = 16;
if strcmp(getenv('SHRINKAGE_OCTAVE_FORM'), 'separate')
  part_bytes = 8;
end
sizes = {[2048 1100], [512 512]};
for c = 1:numel(sizes)
  sz = sizes{c};
  label = sprintf('%dx%d', sz);
  X = {complex(randn(sz), randn(sz)), complex(randn(sz), randn(sz)), complex(randn(sz), randn(sz))};
  % One call and one reference loop first: the function's first call
  % loads it, starts its workers and gives them their scratch (kept for
  % the next calls), Octave's first arrays of a size settle glibc's
  % threshold. Settings changed for the whole process would reach the
  % reference too: the check of glibc's thresholds at the end sees them.
  [Z1, Z2, Z3] = brevane(X{:}, 0.1, 2);
  for i = 1:3
    [Z1, Z2, Z3] = deal(X{1} * 2, X{2} * 2, X{3} * 2);
  end
  clear Z1 Z2 Z3
  start = allocator_stats();
  for i = 1:4
    [Z1, Z2, Z3] = deal(X{1} * 2, X{2} * 2, X{3} * 2);
  end
  clear Z1 Z2 Z3
  reference = allocator_stats();
  for i = 1:4
    [Z1, Z2, Z3] = brevane(X{:}, 0.1, 2);
  end
  live = allocator_stats();
  blocks = allocator_stats('blocks', Z1, Z2, Z3);
  advised = new_advice(start.advised, live.advised);
  own_mappings = prod(sz) * part_bytes > 32 * MiB;
  if own_mappings
    % Blocks of their own mappings: advice can outlive no block.
    expect_true(inside(advised, blocks), '%s: huge-page advice outside the live outputs'' blocks', label);
  end
  clear Z1 Z2 Z3
  after = allocator_stats();
  if own_mappings
    expect_true(isempty(new_advice(start.advised, after.advised)), ...
                '%s: huge-page advice left after the outputs are cleared', label);
  end
  expect_true(after.hblks == reference.hblks && after.hblkhd == reference.hblkhd, ...
              '%s: mapped blocks after clear: %d (%d bytes), with Octave''s arrays %d (%d bytes)', label, ...
              after.hblks, after.hblkhd, reference.hblks, reference.hblkhd);
  % In the MEX forms Octave copies each output into an array of its own
  % after the call and frees the call's blocks: where the copies land beside
  % the freed blocks and the direction table (built after the outputs)
  % depends on the order of the allocations, and up to one call's outputs
  % may stay inside the heap as free memory (the same at every repetition:
  % nothing accumulates).
  slack = margin;
  if ~strcmp(getenv('SHRINKAGE_OCTAVE_FORM'), 'native')
    slack = margin + 3 * prod(sz) * 16;
  end
  expect_true(after.arena <= reference.arena + slack && after.uordblks <= reference.uordblks + margin, ...
              '%s: heap after clear: %d bytes (%d in use), with Octave''s arrays %d (%d)', label, ...
              after.arena, after.uordblks, reference.arena, reference.uordblks);
  expect_true(after.rss <= reference.rss + slack, ...
              '%s: resident after clear: %.1f MiB, with Octave''s arrays %.1f MiB', label, after.rss / MiB, ...
              reference.rss / MiB);
  clear X
end
% glibc's own settings: a block of 40 MiB more than the heap has free is
% still a mapping of its own (not with M_MMAP_MAX 0 or a raised M_MMAP_THRESHOLD).
expect_true(allocator_stats('mapped', 40 * MiB), 'a 40 MiB malloc beyond the free heap is no longer a mapping of its own');
% ... and freed memory at the top of the heap still goes back to the system
% (not with a raised M_TRIM_THRESHOLD).
expect_true(allocator_stats('trims'), 'freed memory at the top of the heap is no longer given back');
finish_test('test_memory');
