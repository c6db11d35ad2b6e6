% Calls the four native functions (built with AddressSanitizer, from SHRINKAGE_OCTAVE_MEX_DIR) so that Octave frees every kind of output they hand over: all outputs and some, N-D and empty ones, overwritten, cleared, unshared by a write, and refused calls; checks that each call returns what it should.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), '..', 'matlab'));
setup_test();
rand('state', 4);
randc = @(varargin) complex(rand(varargin{:}) - 0.5, rand(varargin{:}) - 0.5);
[functions, complex_message, count_message] = function_table();
for threads = {'1', '3'}
  setenv('SHRINKAGE_NUM_THREADS', threads{1});
  for i = 1:rows(functions)
    [name, matrices, scalars, outputs, matrix_outputs] = functions{i, :};
    f = str2func(name);
    % 512 x 520: outputs of 4 MiB and more, given huge-page advice.
    shapes = {[300, 301], [512, 520], [3, 2, 2], [0, 4], [1, 1]};
    for s = 1:numel(shapes)
      X = arrayfun(@(k) randc(shapes{s}), 1:matrices, 'UniformOutput', false);
      for nout = [1, 2, outputs]
        [got, printed, ok] = call_captured(f, nout, [X, scalars]);
        expect_true(ok && isempty(printed) && isequal(size(got{1}), shapes{s}), '%s, %s, nargout=%d', ...
                    name, mat2str(shapes{s}), nout);
        % A write unshares Octave's copy; the adopted block is freed when the cell goes.
        got{1}(1) = 7;
        clear got
      end
    end
    % A refused call: nothing handed over.
    [got, printed, ok] = call_captured(f, 1, {randc(3, 4), randc(2, 4), scalars{:}});
    expect_true(~ok && ~isempty(printed), '%s: refused', name);
    % ans, overwritten.
    f(X{:}, scalars{:});
    f(X{:}, scalars{:});
  end
end
% Every variable, then the functions (their files closed, the pool joined).
clear -v
clear -f
finish_test('asan_calls');
