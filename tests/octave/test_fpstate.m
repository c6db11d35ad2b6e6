% The caller's floating-point state in GNU Octave: the native functions called from an Octave thread in every caller state of tests/support/fp_modes.h give the bits and the complexity of the call from the default state and leave the thread's whole state as it was, flags included; refused calls and calls that run out of memory too.
%
% The state is set for each call by the test-only call_in_fpstate.oct. The
% calls are those of tests/fpstate_test.cpp through our host: 64x130 elements
% at 50 directions, on one thread and on six, with the pool cleared (the
% function cleared, so that the call loads it and starts the pool) and
% running, with tiny elements (subnormal, or with subnormal squares) and a
% NaN with a payload, at lambda 0.3 and at a subnormal lambda; and, for
% Octave's own step, arguments whose imaginary parts are all subnormal, so
% that outputs are complex with only subnormal imaginary parts (Octave makes
% an output real when its imaginary parts test zero, which they do under
% DAZ unless the test runs in the call's state) and forming them reads
% subnormal operands (which raises the denormal flag).
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), getenv('SHRINKAGE_OCTAVE_TOOL_DIR'));
setup_test();
[state_names, states] = call_in_fpstate();
default = states{1};
hex = @(state) strjoin(cellstr(dec2hex(state)), ' ');

% The fixture: call_in_fpstate itself leaves every state as it set it.
for s = 1:numel(states)
  after = call_in_fpstate(states{s}, [], 1, 'numel', 1:3);
  expect_true(isequal(after, states{s}), 'call_in_fpstate changes %s (%s -> %s)', state_names{s}, ...
              hex(states{s}), hex(after));
end

functions = {
  % name, matrix arguments, outputs, scalars after lambda
  'shrink',  2, 2,  {}
  'brevane', 3, 7,  {50}
  'corbiel', 3, 6,  {0.5895, -0.2586, 50}
  'tamzolt', 4, 10, {50}
};
m = 64;
n = 130;
scales = repmat([1, 1e-155, 1, 1e-309, 1, 4e-320], 1, ceil(m * n / 6));
scales = reshape(scales(1:m * n), m, n);
inputs = {
  % label, imaginary scale (a scalar, or per element), lambda
  'tiny elements, lambda 0.3',               scales, 0.3
  'tiny elements, subnormal lambda',         scales, 2.5e-313
  'subnormal imaginary parts',               1e-310, 2.5e-313
};
% expect_bits's check, on the words themselves (its hex text costs about
% 0.1 s for the outputs of one call here).
words = @(x) typecast([real(x(:)); imag(x(:))], 'uint64');
same_bits = @(a, b) isequal(size(a), size(b)) && iscomplex(a) == iscomplex(b) && isequal(words(a), words(b));
calls = 0;
pool_text = {'cleared', 'running'};
randn('state', 31);
for i = 1:rows(functions)
  [name, matrices, outputs, extra] = functions{i, :};
  for c = 1:rows(inputs)
    [label, imaginary, lambda] = inputs{c, :};
    X = cell(1, matrices);
    for k = 1:matrices
      re = randn(m, n);
      if c < 3
        re = re .* scales;
        re(8) = hex2num('7ff80000dead0001');
      end
      X{k} = complex(re, randn(m, n) .* imaginary);
    end
    args = [{name}, X, {lambda}, extra];
    setenv('SHRINKAGE_NUM_THREADS', '1');
    [after, want] = call_in_fpstate(default, [], outputs, args{:});
    expect_true(isequal(after, default) && numel(want) == outputs, '%s, %s: the call from the default state', ...
                name, label);
    if c == 3
      % An output Octave would make real under DAZ: complex, its imaginary
      % parts all subnormal or zero.
      narrowed = cellfun(@(z) iscomplex(z) && all(abs(imag(z(:))) < realmin), want);
      expect_true(any(narrowed), '%s, %s: no complex output with only subnormal imaginary parts', name, label);
    end
    for s = 1:numel(states)
      for threads = {'1', '6'}
        for running = [false, true]
          setenv('SHRINKAGE_NUM_THREADS', threads{1});
          clear(name);
          if running
            call_in_fpstate(default, [], outputs, args{:});
          end
          where = sprintf('%s, %s, %s, %s threads, pool %s', name, label, state_names{s}, threads{1}, ...
                          pool_text{running + 1});
          printed = evalc('[after, got] = call_in_fpstate(states{s}, [], outputs, args{:});');
          calls = calls + 1;
          expect_true(isequal(after, states{s}), '%s: the state %s left as %s', where, hex(states{s}), hex(after));
          expect_true(isempty(printed) && numel(got) == outputs, '%s: the call runs', where);
          for j = 1:min(numel(got), outputs)
            expect_true(same_bits(got{j}, want{j}), '%s: output %d', where, j);
          end
        end
      end
    end
  end
end

% Refused calls: too few arguments, an argument of another size, a real
% argument 1; and a call whose outputs cannot be allocated (the address space
% limited to what the process has: 2048x2048 outputs, 64 MB each, are
% mapped afresh, so none can be made).
refusals = 0;
for i = 1:rows(functions)
  [name, matrices, outputs, extra] = functions{i, :};
  X = repmat({complex(ones(m, n), 1)}, 1, matrices);
  valid = [{name}, X, {0.3}, extra];
  other = valid;
  other{3} = complex(ones(3), 1);
  real_first = valid;
  real_first{2} = ones(m, n);
  large = [{name}, repmat({complex(zeros(2048), 1)}, 1, matrices), {0.3}, extra];
  cases = {
    % label, arguments, headroom, message start
    'too few arguments',      valid(1:end - 1), [], 'Incorrect number of arguments'
    'argument 2 of 3x3',      other,            [], 'Invalid argument 2'
    'a real argument 1',      real_first,       [], 'Expects complex inputs'
    'outputs not allocated',  large,            0,  'Not enough memory for this call'
  };
  setenv('SHRINKAGE_NUM_THREADS', '1');
  for s = 1:numel(states)
    for k = 1:rows(cases)
      [label, call_args, headroom, message] = cases{k, :};
      where = sprintf('%s, %s, %s', name, label, state_names{s});
      try
        printed = evalc('[after, got] = call_in_fpstate(states{s}, headroom, outputs, call_args{:});');
      catch failure
        expect_true(false, '%s: %s', where, failure.message);
        continue;
      end
      refusals = refusals + 1;
      expect_true(isequal(after, states{s}), '%s: the state %s left as %s', where, hex(states{s}), hex(after));
      expect_true(strncmp(printed, message, numel(message)) && isempty(got), '%s: printed "%s", %d outputs', ...
                  where, printed, numel(got));
    end
  end
end
fprintf('test_fpstate: %d caller states, %d calls, %d refused calls\n', numel(states), calls, refusals);
finish_test('test_fpstate');
