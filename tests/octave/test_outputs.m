% Every output count of the four functions as GNU Octave calls them, in the complex form SHRINKAGE_OCTAVE_FORM names: each returned value has the bits of the call that asks for every output.
%
% The functions create and compute only the outputs they return (T only when
% its slot is asked for), so a call with fewer outputs runs other code than
% the full call; what it returns must not differ in a single bit. The values
% straddle lambda (some responses shrunk, others cut to zero), with a NaN and
% a zero element; the larger call runs on three threads.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), '..', 'matlab'));
setup_test();
randn('state', 5);

functions = function_table();
sizes = {
  % rows, columns, direction count, threads
  5,   7,   9,  '1'
  128, 129, 50, '3'
};
threads_before = getenv('SHRINKAGE_NUM_THREADS');
for s = 1:rows(sizes)
  [m, n, directions, threads] = sizes{s, :};
  setenv('SHRINKAGE_NUM_THREADS', threads);
  for i = 1:rows(functions)
    [name, matrices, scalars, outputs] = functions{i, 1:4};
    f = str2func(name);
    X = cell(1, matrices);
    for k = 1:matrices
      X{k} = complex(randn(m, n), randn(m, n)) * 1.5;
      X{k}(4) = complex(NaN, 1);
      X{k}(6) = complex(0, 0);
    end
    args = [X, scalars];
    args{matrices + 1} = 1.0;  % lambda: about half the responses are cut
    if ~strcmp(name, 'shrink')
      args{end} = directions;
    end
    label = sprintf('%s %dx%d on %s threads', name, m, n, threads);
    [full, printed, ok] = call_captured(f, outputs, args);
    expect_true(ok && isempty(printed) && all(cellfun(@(z) ~isempty(z), full)), '%s: the full call runs', label);

    % nargout = 0: output 1 becomes ans.
    clear ans;
    printed = evalc('f(args{:});');
    expect_true(isempty(printed) && exist('ans', 'var') == 1, '%s, nargout=0: ans assigned', label);
    if exist('ans', 'var')
      expect_bits(ans, full{1}, '%s, nargout=0: ans is output 1', label);
    end
    for nout = 1:outputs
      [got, printed, ok, problem, assigned] = call_captured(f, nout, args);
      expect_true(ok && isempty(printed) && all(assigned), '%s, nargout=%d: runs, every output assigned (%s)', ...
                  label, nout, problem);
      for j = 1:nout
        expect_bits(got{j}, full{j}, '%s, nargout=%d: output %d', label, nout, j);
      end
    end
  end
end
if isempty(threads_before)
  unsetenv('SHRINKAGE_NUM_THREADS');
else
  setenv('SHRINKAGE_NUM_THREADS', threads_before);
end

finish_test('test_outputs');
