% Calls each of the four functions from GNU Octave on small inputs of every kind (valid calls, refusals, edges, odd classes, extra arguments), and once with outputs large enough for huge-page advice, for a run under valgrind memcheck; exits 1 when a call does not behave as expected.
%
% The MEX files come from SHRINKAGE_OCTAVE_MEX_DIR. The checks here are
% coarse (what was printed, which outputs came back, their sizes): the point
% of the run is what memcheck sees while the calls run.
folder = getenv('SHRINKAGE_OCTAVE_MEX_DIR');
if isempty(folder)
  error('memcheck_calls: SHRINKAGE_OCTAVE_MEX_DIR is not set');
end
addpath(folder);
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'octave'));

failures = 0;
calls = 0;
rand('state', 3);
randc = @(m, n) complex(rand(m, n) - 0.5, rand(m, n) - 0.5) * 4;
randd = @(dims) complex(rand(dims) - 0.5, rand(dims) - 0.5) * 4;  % N-D

[functions, complex_message, count_message] = function_table();

for i = 1:rows(functions)
  [name, matrices, scalars, outputs, matrix_outputs, usage] = functions{i, :};
  f = str2func(name);
  X = arrayfun(@(k) randc(3, 4), 1:matrices, 'UniformOutput', false);
  valid = [X, scalars];
  invalid = @(k) sprintf('Invalid argument %d; expects %s', k, usage);
  oom = sprintf('Not enough memory for this call; expects %s', usage);

  % label, arguments, expected text ('' for a call that runs), rows, columns
  % (for N-D arguments: their dimensions, and [])
  cases = {
    'valid',                      valid,                                      '', 3, 4
    'extra arguments',            [valid, {struct('a', 1), {1, 'x'}, 'text'}], '', 3, 4
    'the same array twice',       [X(1), X(1), X(3:end), scalars],            '', 3, 4
    'special values',             [{complex([NaN, Inf; -Inf, -0], [1e300, 4.9e-324; 0, NaN])}, ...
                                   arrayfun(@(k) complex([1, 2; 3, 4], [0, -0; 1e-310, 1e154]), 2:matrices, 'UniformOutput', false), scalars], '', 2, 2
    'negative lambda',            [X, {-1}, scalars(2:end)],                  '', 3, 4
    'NaN lambda',                 [X, {NaN}, scalars(2:end)],                 '', 3, 4
    'single lambda',              [X, {single(0.25)}, scalars(2:end)],        '', 3, 4
    'int8 lambda',                [X, {int8(1)}, scalars(2:end)],             '', 3, 4
    'complex lambda',             [X, {complex(0.5, 2)}, scalars(2:end)],     '', 3, 4
    'lambda matrix',              [X, {[0.5, 1; 2, 3]}, scalars(2:end)],      '', 3, 4
    'empty 0-by-3',               [arrayfun(@(k) complex(zeros(0, 3), zeros(0, 3)), 1:matrices, 'UniformOutput', false), scalars], '', 0, 3
    'empty 4-by-0',               [arrayfun(@(k) complex(zeros(4, 0), zeros(4, 0)), 1:matrices, 'UniformOutput', false), scalars], '', 4, 0
    'one element',                [arrayfun(@(k) complex(k, -k), 1:matrices, 'UniformOutput', false), scalars], '', 1, 1
    'row of 7',                   [arrayfun(@(k) randc(1, 7), 1:matrices, 'UniformOutput', false), scalars], '', 1, 7
    'N-D 3x2x2',                  [arrayfun(@(k) randd([3 2 2]), 1:matrices, 'UniformOutput', false), scalars], '', [3 2 2], []
    'N-D 2x1x2x3',                [arrayfun(@(k) randd([2 1 2 3]), 1:matrices, 'UniformOutput', false), scalars], '', [2 1 2 3], []
    'N-D 17x9x4, argument 2 17x36', [{randd([17 9 4]), randc(17, 36)}, arrayfun(@(k) randd([17 9 4]), 3:matrices, 'UniformOutput', false), scalars], '', [17 9 4], []
    'N-D empty 3x4x0',            [arrayfun(@(k) complex(zeros(3, 4, 0), zeros(3, 4, 0)), 1:matrices, 'UniformOutput', false), scalars], '', [3 4 0], []
    'N-D argument 2 of other columns', [valid(1), {randd([3 2 3])}, valid(3:end)], invalid(2), 0, 0
    'no argument',                {},                                         count_message, 0, 0
    'one argument',               valid(1),                                   count_message, 0, 0
    'real argument 1',            [{real(X{1})}, valid(2:end)],               complex_message, 0, 0
    'real argument 2',            [valid(1), {real(X{2})}, valid(3:end)],     complex_message, 0, 0
    'real argument 1, too few',   {real(X{1}), X{2}},                         complex_message, 0, 0
    'one argument short',         valid(1:end-1),                             count_message, 0, 0
    'complex single argument 1',  [{single(X{1})}, valid(2:end)],             invalid(1), 0, 0
    'sparse complex argument 1',  [{sparse(X{1})}, valid(2:end)],             invalid(1), 0, 0
    'sparse complex argument 2',  [valid(1), {sparse(X{2})}, valid(3:end)],   invalid(2), 0, 0
    'smaller argument 2',         [valid(1), {randc(2, 4)}, valid(3:end)],    invalid(2), 0, 0
    'transposed argument 2',      [valid(1), {X{2}.'}, valid(3:end)],         invalid(2), 0, 0
    'empty lambda',               [X, {[]}, scalars(2:end)],                  invalid(matrices + 1), 0, 0
    'char lambda',                [X, {'a'}, scalars(2:end)],                 invalid(matrices + 1), 0, 0
    'logical lambda',             [X, {true}, scalars(2:end)],                invalid(matrices + 1), 0, 0
    'cell lambda',                [X, {{0.4}}, scalars(2:end)],               invalid(matrices + 1), 0, 0
    'struct lambda',              [X, {struct('v', 1)}, scalars(2:end)],      invalid(matrices + 1), 0, 0
  };
  if matrices >= 3
    cases(end+1, :) = {'real argument 3', [X(1:2), {real(X{3})}, X(4:end), scalars], invalid(3), 0, 0};
    cases(end+1, :) = {'larger argument 3', [X(1:2), {randc(4, 4)}, X(4:end), scalars], invalid(3), 0, 0};
    cases(end+1, :) = {'int32 argument 3', [X(1:2), {int32(3)}, X(4:end), scalars], invalid(3), 0, 0};
  end
  if matrices >= 4
    cases(end+1, :) = {'real argument 4', [X(1:3), {real(X{4})}, scalars], invalid(4), 0, 0};
  end
  if ~strcmp(name, 'shrink')
    % Direction counts, truncated toward zero; NaN, infinities and counts
    % outside 32 bits give none. 4000 directions make a 192 KB table.
    for n = {0, 1, 2, 3, 4, 7.9, -0.5, -3.2, NaN, Inf, -Inf, 3e9, -3e9, 2^31, 4000, int8(5), uint16(6), single(6.5)}
      cases(end+1, :) = {sprintf('n = %s', num2str(n{1})), [valid(1:end-1), n], '', 3, 4};
    end
    cases(end+1, :) = {'empty direction count', [valid(1:end-1), {zeros(1, 0)}], invalid(numel(valid)), 0, 0};
    cases(end+1, :) = {'char direction count', [valid(1:end-1), {'8'}], invalid(numel(valid)), 0, 0};
  end

  for c = 1:rows(cases)
    [label, args, expected, m, n] = cases{c, :};
    for nout = unique([0, 1, 2, outputs])
      calls = calls + 1;
      vars = sprintf('o%d,', 1:nout);
      if nout == 0
        statement = 'f(args{:});';
      else
        statement = ['[' vars(1:end-1) '] = f(args{:});'];
      end
      clear o1 o2 o3 o4 o5 o6 o7 o8 o9 o10;
      problem = '';
      printed = evalc(['try, ' statement ' catch caught, problem = caught.message; end']);
      got = 0;
      for j = 1:nout
        if exist(sprintf('o%d', j), 'var')
          got = got + 1;
        end
      end
      ok = strcmp(printed, expected);
      if isempty(expected)
        ok = ok && isempty(problem) && got == nout;
        for j = 1:min(nout, matrix_outputs)
          z = eval(sprintf('o%d', j));
          ok = ok && isequal(size(z), [m, n]);
        end
      else
        ok = ok && got == 0;
      end
      if ~ok
        failures = failures + 1;
        fprintf('FAILED %s, %s, nargout=%d: printed "%s", error "%s", %d outputs\n', name, label, nout, printed, problem, got);
      end
    end
  end

  % Twice the same call gives the same bits.
  first = cell(1, outputs);
  second = cell(1, outputs);
  [first{:}] = f(valid{:});
  [second{:}] = f(valid{:});
  calls = calls + 2;
  if ~isequaln(first, second)
    failures = failures + 1;
    fprintf('FAILED %s: a repeated call differs\n', name);
  end

  % Outputs of 4 MiB and more, whose blocks are given huge-page advice.
  big = [arrayfun(@(k) randc(512, 520), 1:matrices, 'UniformOutput', false), scalars];
  large = cell(1, outputs);
  [large{:}] = f(big{:});
  calls = calls + 1;
  if ~isequal(size(large{1}), [512, 520]) || ~all(isfinite(large{1}(:)))
    failures = failures + 1;
    fprintf('FAILED %s: a call with outputs of 4 MiB\n', name);
  end
  clear large big
end

fprintf('memcheck_calls: %d calls, %d failed\n', calls, failures);
exit(failures > 0);
