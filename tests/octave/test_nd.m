% N-D arguments of the four functions as GNU Octave calls them, in the complex form SHRINKAGE_OCTAVE_FORM names: every matrix output takes argument 1's dimensions, with the bits of the same call on the folded M-by-N matrices, for every output count.
%
% The other matrix arguments are matched by rows and folded columns (a 4-by-6
% argument goes with a 4-by-2-by-3 argument 1), as mxGetN folds them.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), '..', 'matlab'));
setup_test();
randn('state', 11);

functions = function_table();
% Argument 1's dimensions (Octave drops trailing 1s beyond the second itself).
shapes = {[4 2 3], [1 3 4], [3 1 4], [2 3 2 2], [2 1 1 3], [3 4 0], [0 2 3], [5 7 1], [64 33 5]};
for i = 1:rows(functions)
  [name, matrices, scalars, outputs, matrix_outputs, usage] = functions{i, :};
  f = str2func(name);
  for s = 1:numel(shapes)
    dims = shapes{s};
    X = cell(1, matrices);
    for k = 1:matrices
      X{k} = complex(randn(dims) * 1.5, randn(dims) * 1.5);  % complex even when empty
      if numel(X{k}) > 5
        X{k}(4) = complex(NaN, 1);
        X{k}(6) = complex(0, 0);
      end
    end
    args = [X, scalars];
    args{matrices + 1} = 1.0;  % lambda: about half the responses are cut
    % complex() again: Octave narrows an empty complex array to real when reshaping it.
    flat = cellfun(@(x) complex(reshape(real(x), size(x, 1), []), reshape(imag(x), size(x, 1), [])), X, ...
                   'UniformOutput', false);
    label = sprintf('%s %s', name, mat2str(size(X{1})));
    [full, printed, ok] = call_captured(f, outputs, args);
    expect_true(ok && isempty(printed), '%s: the N-D call runs (printed "%s")', label, printed);
    [reference, printed, ok] = call_captured(f, outputs, [flat, args(matrices + 1:end)]);
    expect_true(ok && isempty(printed), '%s: the folded call runs', label);
    if ~ok
      continue;
    end
    for j = 1:outputs
      if j <= matrix_outputs
        expect_equal(size(full{j}), size(X{1}), '%s: output %d has argument 1''s dimensions', label, j);
        expect_bits(reshape(full{j}, size(reference{j})), reference{j}, '%s: output %d has the folded call''s bits', label, j);
      else
        expect_bits(full{j}, reference{j}, '%s: scalar output %d', label, j);
      end
    end
    for nout = 1:outputs - 1
      got = call_captured(f, nout, args);
      for j = 1:nout
        expect_bits(got{j}, full{j}, '%s, nargout=%d: output %d', label, nout, j);
      end
    end
  end

  %% Rows and folded columns decide, as for matrices; the outputs take argument 1's dimensions.
  cube = complex(randn(4, 2, 3), randn(4, 2, 3));
  matrix = reshape(cube, 4, 6);
  tail = scalars;
  tail{1} = 0.5;
  mixed = {
    % arguments 1, 2 and after, expected output dimensions
    cube,   matrix, [4 2 3]
    matrix, cube,   [4 6]
    cube,   reshape(cube, 4, 3, 2), [4 2 3]
  };
  reference = call_captured(f, outputs, [repmat({matrix}, 1, matrices), tail]);
  for c = 1:rows(mixed)
    args = [mixed(c, 1), repmat(mixed(c, 2), 1, matrices - 1), tail];
    label = sprintf('%s %s with %s', name, mat2str(size(mixed{c, 1})), mat2str(size(mixed{c, 2})));
    [got, printed, ok] = call_captured(f, outputs, args);
    expect_true(ok && isempty(printed), '%s: accepted', label);
    if ok
      for j = 1:matrix_outputs
        expect_equal(size(got{j}), mixed{c, 3}, '%s: output %d dimensions', label, j);
        expect_bits(reshape(got{j}, 4, 6), reference{j}, '%s: output %d bits', label, j);
      end
    end
  end
  for other = {complex(randn(4, 3, 3), 1), complex(randn(2, 2, 6), 1)}
    args = [{cube}, other, repmat({cube}, 1, matrices - 2), tail];
    [got, printed] = call_captured(f, outputs, args);
    expect_equal(printed, sprintf('Invalid argument 2; expects %s', usage), '%s: argument 2 of size %s refused', ...
                 name, mat2str(size(other{1})));
  end
end

finish_test('test_nd');
