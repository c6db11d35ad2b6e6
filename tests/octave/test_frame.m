% The entry frame of all four functions as GNU Octave calls it, in the complex form SHRINKAGE_OCTAVE_FORM names: messages, unassigned outputs, output and argument counts, refusals, dimensions, direction-count truncation.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), '..', 'matlab'));
setup_test();
rand('state', 11);
randc = @(m, n) complex(rand(m, n) - 0.5, rand(m, n) - 0.5) * 4;

[functions, complex_message, count_message] = function_table();

for i = 1:rows(functions)
  [name, matrices, scalars, outputs, matrix_outputs, usage] = functions{i, :};
  f = str2func(name);
  required = matrices + numel(scalars);
  X = arrayfun(@(k) randc(3, 4), 1:matrices, 'UniformOutput', false);
  valid = [X, scalars];
  invalid = @(k) sprintf('Invalid argument %d; expects %s', k, usage);

  %% The full call: every output, nothing printed
  [full, printed, ok] = call_captured(f, outputs, valid);
  expect_true(ok && isempty(printed), '%s: a valid call runs silently', name);
  expect_true(all(cellfun(@(z) ~isempty(z), full)), '%s: every output assigned', name);

  %% Failed checks: the message exactly, as Octave's stdout shows it; no output assigned
  failing = {
    'no argument',                  {},                                        count_message
    'one argument',                 valid(1),                                  count_message
    'real argument 1',              [{real(X{1})}, valid(2:end)],              complex_message
    'real argument 2',              [valid(1), {real(X{2})}, valid(3:end)],    complex_message
    'real argument 1, too few',     {real(X{1}), X{2}},                        complex_message
    'one argument short',           valid(1:end-1),                            count_message
    'only arguments 1 and 2',       valid(1:2),                                count_message
  };
  for c = 1:rows(failing)
    [label, args, message] = failing{c, :};
    for nout = [0, 1, outputs]
      [got, printed, ok, problem] = call_captured(f, nout, args);
      expect_equal(printed, message, '%s, %s, nargout=%d: message', name, label, nout);
      expect_true(all(cellfun(@isempty, got)), '%s, %s, nargout=%d: no output assigned', name, label, nout);
      if nout == 1
        expect_true(~ok && ~isempty(strfind(problem, 'undefined')), ...
                    '%s, %s, nargout=1: Octave reports the undefined value (got "%s")', name, label, problem);
      end
    end
  end
  % A plain x = f(...) is the common form: its error is Octave's own.
  x = 'untouched';
  printed = evalc('try, x = f(valid{1:end-1}); problem = ''''; catch caught, problem = caught.message; end');
  expect_equal(printed, count_message, '%s: x = f(too few): message', name);
  expect_equal(problem, 'value on right hand side of assignment is undefined', '%s: x = f(too few): Octave error', name);
  expect_equal(x, 'untouched', '%s: x = f(too few) leaves x alone', name);

  %% "Invalid argument K": arguments that cannot be read, refused with their position
  small = randc(2, 4);
  refusals = {
    'complex single argument 1',  1, [{single(X{1})}, valid(2:end)]
    'sparse complex argument 1',  1, [{sparse(X{1})}, valid(2:end)]
    'complex single argument 2',  2, [valid(1), {single(X{2})}, valid(3:end)]
    'sparse complex argument 2',  2, [valid(1), {sparse(X{2})}, valid(3:end)]
    'smaller argument 2',         2, [valid(1), {small}, valid(3:end)]
    'transposed argument 2',      2, [valid(1), {X{2}.'}, valid(3:end)]
    'empty lambda',               matrices + 1, [X, {[]}, scalars(2:end)]
    'char lambda',                matrices + 1, [X, {'a'}, scalars(2:end)]
    'cell lambda',                matrices + 1, [X, {{0.4}}, scalars(2:end)]
    'empty last scalar',          required, [valid(1:end-1), {zeros(1, 0)}]
  };
  if matrices >= 3
    refusals(end+1, :) = {'real argument 3', 3, [valid(1:2), {real(X{3})}, valid(4:end)]};
    refusals(end+1, :) = {'larger argument 3', 3, [valid(1:2), {randc(4, 4)}, valid(4:end)]};
    refusals(end+1, :) = {'int32 argument 3', 3, [valid(1:2), {int32(3)}, valid(4:end)]};
  end
  if matrices >= 4
    refusals(end+1, :) = {'real argument 4', 4, [valid(1:3), {real(X{4})}, valid(5:end)]};
  end
  for c = 1:rows(refusals)
    [label, position, args] = refusals{c, :};
    for nout = [1, outputs]
      [got, printed, ok] = call_captured(f, nout, args);
      expect_equal(printed, invalid(position), '%s, %s, nargout=%d: message', name, label, nout);
      expect_true(~ok && all(cellfun(@isempty, got)), '%s, %s, nargout=%d: no output assigned', name, label, nout);
    end
  end

  %% Fewer outputs than the function fills: the first ones, the same bits
  for nout = [0, 1, 2, outputs - 1]
    [got, printed, ok] = call_captured(f, max(nout, 1), valid);
    expect_true(ok && isempty(printed), '%s, nargout=%d: runs', name, nout);
    for j = 1:max(nout, 1)
      expect_bits(got{j}, full{j}, '%s, nargout=%d: output %d', name, nout, j);
    end
  end
  % nargout = 0: output 1 becomes ans.
  clear ans;
  printed = evalc('f(valid{:});');
  expect_true(isempty(printed) && exist('ans', 'var') == 1, '%s, nargout=0: ans assigned', name);
  if exist('ans', 'var')
    expect_bits(ans, full{1}, '%s, nargout=0: ans is output 1', name);
  end

  %% Extra arguments are ignored, whatever they are
  extras = {{1}, {'text', {}, struct()}, {real(X{1}), sparse(1i), single(2)}};
  for e = 1:numel(extras)
    [got, printed, ok] = call_captured(f, outputs, [valid, extras{e}]);
    expect_true(ok && isempty(printed), '%s with %d extra arguments: runs silently', name, numel(extras{e}));
    for j = 1:outputs
      expect_bits(got{j}, full{j}, '%s with %d extra arguments: output %d unchanged', name, numel(extras{e}), j);
    end
  end

  %% Scalars of other numeric classes read as their double value (values that single and int8 hold exactly)
  exact = valid; exact{matrices + 1} = 0.5;
  reference = call_captured(f, outputs, exact);
  exact{matrices + 1} = single(0.5);
  if numel(scalars) > 1
    exact{end} = int8(exact{end});
  end
  [got, printed, ok] = call_captured(f, outputs, exact);
  expect_true(ok && isempty(printed), '%s: single and int8 scalars accepted', name);
  for j = 1:outputs
    expect_bits(got{j}, reference{j}, '%s: single/int8 scalars give the double results (output %d)', name, j);
  end
  % A matrix scalar argument: its first element is used.
  matrix_scalar = valid; matrix_scalar{matrices + 1} = [scalars{1}, 99; 7, 8];
  got = call_captured(f, outputs, matrix_scalar);
  for j = 1:outputs
    expect_bits(got{j}, full{j}, '%s: a matrix lambda is read by its first element (output %d)', name, j);
  end

  %% Direction count truncation (all but shrink)
  if ~strcmp(name, 'shrink')
    with_n = @(n) [valid(1:end-1), {n}];
    pairs = {7.9, 7; -0.5, 0; 0.99, 0; -3.2, -3; NaN, 0; 3e9, 0; -3e9, 0; Inf, 0; -Inf, 0};
    for c = 1:rows(pairs)
      a = call_captured(f, outputs, with_n(pairs{c, 1}));
      b = call_captured(f, outputs, with_n(pairs{c, 2}));
      for j = 1:outputs
        expect_bits(a{j}, b{j}, '%s: n=%g acts as n=%d (output %d)', name, pairs{c, 1}, pairs{c, 2}, j);
      end
    end
  end

  %% An empty argument 1 of any shape with matching arguments
  for sz = {[0, 0], [0, 5], [3, 0]}
    E = arrayfun(@(k) complex(zeros(sz{1})), 1:matrices, 'UniformOutput', false);
    [got, printed, ok] = call_captured(f, outputs, [E, scalars]);
    expect_true(ok && isempty(printed), '%s, empty %s: runs silently', name, mat2str(sz{1}));
    expect_true(all(cellfun(@(z) isequal(size(z), sz{1}), got(1:matrix_outputs))), ...
                '%s, empty %s: matrix outputs of that size', name, mat2str(sz{1}));
    expect_true(all(cellfun(@(z) isequal(size(z), [1, 1]), got(matrix_outputs+1:end))), ...
                '%s, empty %s: scalar outputs still created', name, mat2str(sz{1}));
  end
  % M = 2^31 with N = 0: beyond the separate form's 32-bit dimensions, which
  % it refuses; the interleaved form takes 64-bit dimensions.
  big = arrayfun(@(k) complex(zeros(2^31, 0)), 1:matrices, 'UniformOutput', false);
  [got, printed, ok] = call_captured(f, outputs, [big, scalars]);
  if strcmp(getenv('SHRINKAGE_OCTAVE_FORM'), 'separate')
    expect_equal(printed, invalid(1), '%s, 2^31-by-0 in the separate form: message', name);
  else
    expect_true(ok && isempty(printed), '%s, 2^31-by-0 in the interleaved form: runs silently', name);
    expect_true(all(cellfun(@(z) isequal(size(z), [2^31, 0]), got(1:matrix_outputs))), ...
                '%s, 2^31-by-0: matrix outputs of that size', name);
  end
  % Empty argument 1 but a non-empty argument 2: refused, not read.
  [got, printed] = call_captured(f, outputs, [{complex(zeros(0, 4))}, valid(2:end)]);
  expect_equal(printed, invalid(2), '%s, empty argument 1, full argument 2: message', name);
end

%% Diagonal-matrix objects (diag) as arguments: the bits of their full copies.
% As scalars in every form (the first element is read, as of a full
% matrix). As matrix arguments only in the native and separate forms:
% Octave 7.3's interleaved MEX layer corrupts its heap when a MEX file
% reads a complex diagonal matrix (README, "Troubleshooting"), and nothing
% a MEX file can ask tells one apart before reading it.
form = getenv('SHRINKAGE_OCTAVE_FORM');
full_copies = @(c) cellfun(@(x) builtin('full', x), c, 'UniformOutput', false);
randn('state', 5);
for i = 1:rows(functions)
  [name, matrices, scalars, outputs] = functions{i, :};
  f = str2func(name);
  X = arrayfun(@(k) complex(randn(6, 4), randn(6, 4)), 1:matrices, 'UniformOutput', false);
  D = arrayfun(@(k) diag(complex(randn(4, 1), randn(4, 1)), 6, 4), 1:matrices, 'UniformOutput', false);
  expect_true(all(cellfun(@(d) strcmp(typeinfo(d), 'complex diagonal matrix'), D)), ...
              '%s: the diagonal arguments are diagonal-matrix objects', name);
  cases = {};
  for position = 1:numel(scalars)
    s = scalars;
    s{position} = diag([scalars{position}, -1]);
    cases(end + 1, :) = {sprintf('real diagonal scalar %d', position), [X, s], [X, full_copies(s)]};
    s{position} = diag(complex([scalars{position}, 2], [0.5, -1]));
    cases(end + 1, :) = {sprintf('complex diagonal scalar %d', position), [X, s], [X, full_copies(s)]};
  end
  if ~strcmp(form, 'interleaved')
    cases(end + 1, :) = {'complex diagonal matrices', [D, scalars], [full_copies(D), scalars]};
    cases(end + 1, :) = {'complex diagonal argument 2', [X(1), D(2), X(3:end), scalars], [X(1), full_copies(D(2)), X(3:end), scalars]};
  end
  for c = 1:rows(cases)
    [label, args, full_args] = cases{c, :};
    [got, printed, ok] = call_captured(f, outputs, args);
    [want, printed_full] = call_captured(f, outputs, full_args);
    expect_true(ok && strcmp(printed, printed_full), '%s, %s: runs as with full copies', name, label);
    for j = 1:outputs
      expect_bits(got{j}, want{j}, '%s, %s: output %d as with full copies', name, label, j);
    end
  end
end

%% Still alive after all the refusals: a normal call works
[z1, z2] = shrink(1 + 2i, 3 - 1i, 1);
expect_digits(real(z1), 0.6318319708525, 13, 'shrink after the refusals');

finish_test('test_frame');
