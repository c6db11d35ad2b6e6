% The native functions (SHRINKAGE_OCTAVE_NATIVE_DIR) against the interleaved MEX files (SHRINKAGE_OCTAVE_MEX_DIR) in one Octave process, on arguments of every kind Octave may pass (the same text printed, the same outputs assigned, the same bits), and on calls large enough for the pool at SHRINKAGE_NUM_THREADS = 1, 2, 3 and unset (the same bits as one thread).
%
% The native adapter reads arguments through Octave's own interface where
% the MEX files go through Octave's mx layer (mxGetScalar, mxGetN, ...): the
% odd kinds (sparse, complex, integer, logical, range and real and complex
% diagonal scalars; complex diagonal matrices and scalars as matrices; N-D
% arrays) are where the two could part. Complex diagonal matrices as matrix
% arguments reach the MEX files as full copies: Octave 7.3's interleaved
% MEX layer corrupts its heap when a MEX file reads one (README,
% "Troubleshooting"), so there the native function on the diagonal-matrix
% objects is compared with the MEX file on their full copies.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), '..', 'matlab'));
native_dir = getenv('SHRINKAGE_OCTAVE_NATIVE_DIR');
mex_dir = getenv('SHRINKAGE_OCTAVE_MEX_DIR');
names = function_names();
% The MEX files under other names (name_mex.mex; a MEX file's function is
% named after its file), the native ones under their own.
staging = tempname();
mkdir(staging);
for i = 1:numel(names)
  copyfile(fullfile(mex_dir, [names{i} '.mex']), fullfile(staging, [names{i} '_mex.mex']));
end
addpath(native_dir, staging);
for i = 1:numel(names)
  expect_equal(which(names{i}), fullfile(native_dir, [names{i} '.oct']), '%s is the native function', names{i});
end

[functions] = function_table();
randn('state', 7);
randc = @(varargin) complex(randn(varargin{:}), randn(varargin{:}));
scalar_kinds = {
  'sparse', sparse(0.4); 'sparse matrix', sparse([0 0.7; 0.2 0]); 'sparse without entries', sparse(zeros(2));
  'sparse complex', sparse(complex(0.3, 2)); 'complex', complex(0.5, 2); 'int8', int8(1); 'uint16', uint16(3);
  'single', single(0.25); 'range', 0.1:0.1:1; 'diagonal', 0.3 * eye(2);
  'complex diagonal', diag(complex([0.3 2], [0.1 -1])); 'matrix', [0.5 1; 2 3];
  'NaN', NaN; '-Inf', -Inf; 'logical', true; 'sparse logical', sparse(true); 'char', 'a'; 'cell', {1};
  'empty', []; 'struct', struct('v', 1)
};
expect_true(strcmp(typeinfo(scalar_kinds{strcmp(scalar_kinds(:, 1), 'diagonal'), 2}), 'diagonal matrix') && ...
            strcmp(typeinfo(scalar_kinds{strcmp(scalar_kinds(:, 1), 'complex diagonal'), 2}), 'complex diagonal matrix'), ...
            'the diagonal scalars are diagonal-matrix objects');
full_copies = @(c) cellfun(@full, c, 'UniformOutput', false);
for threads = {'1', '3'}
  setenv('SHRINKAGE_NUM_THREADS', threads{1});
  for i = 1:rows(functions)
    [name, matrices, scalars, outputs] = functions{i, :};
    native = str2func(name);
    mex = str2func([name '_mex']);
    X = arrayfun(@(k) randc(40, 41), 1:matrices, 'UniformOutput', false);
    % label, the native function's arguments, the MEX file's (empty: the same)
    cases = {};
    for k = 1:rows(scalar_kinds)
      for position = 1:numel(scalars)
        s = scalars;
        s{position} = scalar_kinds{k, 2};
        cases(end + 1, :) = {sprintf('%s scalar %d', scalar_kinds{k, 1}, position), [X, s], {}};
      end
    end
    D = arrayfun(@(k) diag(complex(randn(5, 1), randn(5, 1))), 1:matrices, 'UniformOutput', false);
    cases(end + 1, :) = {'complex diagonal matrices', [D, scalars], [full_copies(D), scalars]};
    D2 = diag(complex(randn(40, 1), randn(40, 1)), 40, 41);
    cases(end + 1, :) = {'complex diagonal argument 2', [X(1), {D2}, X(3:end), scalars], [X(1), {full(D2)}, X(3:end), scalars]};
    cases(end + 1, :) = {'complex scalars', [arrayfun(@(k) complex(k, -k), 1:matrices, 'UniformOutput', false), scalars], {}};
    N = arrayfun(@(k) randc([4, 3, 2, 2]), 1:matrices, 'UniformOutput', false);
    N{2} = reshape(N{2}, 4, 12);
    cases(end + 1, :) = {'N-D, argument 2 folded', [N, scalars], {}};
    cases(end + 1, :) = {'N-D argument 2 of other columns', [N(1), {randc([4, 3, 3])}, N(3:end), scalars], {}};
    cases(end + 1, :) = {'logical argument 1', [{true(40, 41)}, X(2:end), scalars], {}};
    for c = 1:rows(cases)
      [label, args, mex_args] = cases{c, :};
      if isempty(mex_args)
        mex_args = args;
      end
      for nout = [0, 1, outputs]
        [a, printed_a, ok_a, problem_a, assigned_a] = call_captured(native, nout, args);
        [b, printed_b, ok_b, problem_b, assigned_b] = call_captured(mex, nout, mex_args);
        where = sprintf('%s, %s, nargout=%d, %s threads', name, label, nout, threads{1});
        expect_equal(printed_a, printed_b, '%s: printed text', where);
        expect_true(ok_a == ok_b && isequal(assigned_a, assigned_b), '%s: the same outputs assigned', where);
        expect_equal(strrep(problem_b, [name '_mex'], name), problem_a, '%s: the same error', where);
        for j = find(assigned_a & assigned_b)
          expect_bits(a{j}, b{j}, '%s: output %d', where, j);
        end
      end
    end
  end
end

% Thread counts: 160 x 161 elements and 50 directions give every thread
% more than the minimum work, so each setting runs on that many threads.
previous = getenv('SHRINKAGE_NUM_THREADS');
for i = 1:rows(functions)
  [name, matrices, scalars, outputs] = functions{i, :};
  X = arrayfun(@(k) randc(160, 161), 1:matrices, 'UniformOutput', false);
  args = [X, scalars];
  if numel(args) > matrices + 1
    args{end} = 50;
  end
  reference = {};
  for threads = {'1', '2', '3', ''}
    if isempty(threads{1})
      unsetenv('SHRINKAGE_NUM_THREADS');
      label = 'default';
    else
      setenv('SHRINKAGE_NUM_THREADS', threads{1});
      label = threads{1};
    end
    a = call_captured(str2func(name), outputs, args);
    b = call_captured(str2func([name '_mex']), outputs, args);
    if isempty(reference)
      reference = a;
    end
    for j = 1:outputs
      expect_bits(a{j}, reference{j}, '%s, %s threads: output %d as on one thread', name, label, j);
      expect_bits(b{j}, a{j}, '%s, %s threads: output %d as the MEX file''s', name, label, j);
    end
  end
end
if isempty(previous)
  unsetenv('SHRINKAGE_NUM_THREADS');
else
  setenv('SHRINKAGE_NUM_THREADS', previous);
end
rmpath(staging);
confirm_recursive_rmdir(false);
rmdir(staging, 's');
finish_test('test_forms');
