% The help files' self-tests must catch wrong functions: `test NAME` on a copy of NAME.m whose body calls the real MEX file (copied as NAME_real.mex) with one planted fault must fail, and with no fault must pass.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
folder = getenv('SHRINKAGE_OCTAVE_MEX_DIR');
root = getenv('SHRINKAGE_ROOT');
functions = function_table();

% Each wrapper calls the real function for every output, so that a fault may
% move any of them, and returns what the caller asked for (ans included). A
% refused call prints its message and assigns nothing; the wrapper then
% assigns nothing either. `args` are the arguments, `out` the outputs.
body = strjoin({
  'args = varargin;'
  'out = cell(1, %d);'
  '%s'
  'try'
  '  [out{:}] = %s_real(args{:});'
  'catch'
  '  return;'
  'end'
  '%s'
  'varargout = out(1:max(nargout, 1));'
  'end'
}, "\n");

% The faults, with # standing for the output or argument they touch.
at = @(pattern, k) strrep(pattern, '#', num2str(k));
ulp = @(k) at('out{#} = out{#} + eps(out{#});', k);
last_element = @(k) at('out{#}(end) = out{#}(end) + eps(out{#}(end));', k);
first_of_many = @(k) at('if numel(out{#}) > 1, out{#}(1) = conj(out{#}(1)); end', k);
input_of_many = @(k) at('if isnumeric(args{#}) && numel(args{#}) > 1, args{#}(end) = 2 * args{#}(end); end', k);
folded = 'for k = 1:numel(out), if ~isscalar(out{k}), out{k} = reshape(out{k}, size(out{k}, 1), []); end, end';
unconjugated = @(k) at('out{#} = conj(out{#});', k);
swap = @(j, k) sprintf('out([%d %d]) = out([%d %d]);', j, k, k, j);
% A scalar argument given another value (when the call has it and it is a number).
scalar_changed = @(k, value) at(['if numel(args) >= # && isnumeric(args{#}) && isscalar(args{#}), args{#} = ' value '; end'], k);
% A refused call's message printed with another usage (lambda for
% lambdascalar), by a wrapper that captures what the real call prints.
reworded = @(name) sprintf(['printed = evalc(''try, [out{:}] = %s_real(args{:}); catch, end'');' ...
                            ' if ~isempty(printed), fprintf(''%%s'', strrep(printed, ''lambdascalar'', ''lambda'')); return; end'], name);
% An output that depends on nargout: with fewer outputs asked for than the
% function has (one or more), the last element of Z1 one ulp off.
fewer_outputs_off = 'if nargout >= 1 && nargout < numel(out), out{1}(end) = out{1}(end) + eps(out{1}(end)); end';
% function, what is planted, code run on args before the call, code run on out after it
variants = {
  'shrink',  'lambda one ulp larger',                scalar_changed(3, 'args{3} + eps(args{3})'), ''
  'shrink',  'A and B swapped',                      'if numel(args) >= 2, args([1 2]) = args([2 1]); end', ''
  'shrink',  'Z1 and Z2 swapped',                    '', swap(1, 2)
  'shrink',  'Z2 not conjugated',                    '', unconjugated(2)
  'shrink',  'last element of Z2 one ulp off',       '', last_element(2)
  'shrink',  'first element of Z1 changed in calls of several elements', '', first_of_many(1)
  'shrink',  'last element of B doubled in calls of several elements', input_of_many(2), ''
  'shrink',  'N-D outputs folded to M-by-N',         '', folded
  'shrink',  'a refused call''s message with another usage', reworded('shrink'), ''
  'shrink',  'Z1 one ulp off when fewer outputs are asked for', '', fewer_outputs_off
  'brevane', 'one direction fewer',                  scalar_changed(5, 'args{5} - 1'), ''
  'brevane', 'lambda one ulp larger',                scalar_changed(4, 'args{4} + eps(args{4})'), ''
  'brevane', 'Z1 and Z3 swapped',                    '', swap(1, 3)
  'brevane', 'P1 and P2 swapped',                    '', swap(4, 5)
  'brevane', 'P3 conjugated',                        '', unconjugated(6)
  'brevane', 'T one ulp larger',                     '', ulp(7)
  'brevane', 'last element of P3 one ulp off',       '', last_element(6)
  'brevane', 'first element of Z2 changed in calls of several elements', '', first_of_many(2)
  'brevane', 'last element of X3 doubled in calls of several elements', input_of_many(3), ''
  'brevane', 'N-D outputs folded to M-by-N',         '', folded
  'brevane', 'a refused call''s message with another usage', reworded('brevane'), ''
  'brevane', 'Z1 one ulp off when fewer outputs are asked for', '', fewer_outputs_off
  'corbiel', 'one direction fewer',                  scalar_changed(7, 'args{7} - 1'), ''
  'corbiel', 'lambda one ulp larger',                scalar_changed(4, 'args{4} + eps(args{4})'), ''
  'corbiel', 'a and b swapped',                      'if numel(args) >= 6, args([5 6]) = args([6 5]); end', ''
  'corbiel', 'b one ulp larger',                     scalar_changed(6, 'args{6} + eps(args{6})'), ''
  'corbiel', 'Z2 and Z3 swapped',                    '', swap(2, 3)
  'corbiel', 'P1 and P3 swapped',                    '', swap(4, 6)
  'corbiel', 'last element of P2 one ulp off',       '', last_element(5)
  'corbiel', 'first element of P1 changed in calls of several elements', '', first_of_many(4)
  'corbiel', 'last element of X2 doubled in calls of several elements', input_of_many(2), ''
  'corbiel', 'N-D outputs folded to M-by-N',         '', folded
  'corbiel', 'a refused call''s message with another usage', reworded('corbiel'), ''
  'corbiel', 'Z1 one ulp off when fewer outputs are asked for', '', fewer_outputs_off
  'tamzolt', 'one direction fewer',                  scalar_changed(6, 'args{6} - 1'), ''
  'tamzolt', 'lambda one ulp larger',                scalar_changed(5, 'args{5} + eps(args{5})'), ''
  'tamzolt', 'Z3 and Z4 swapped',                    '', swap(3, 4)
  'tamzolt', 'P1 and P4 swapped',                    '', swap(5, 8)
  'tamzolt', 'Z4 not conjugated',                    '', unconjugated(4)
  'tamzolt', 'T one ulp larger',                     '', ulp(9)
  'tamzolt', 'J one ulp larger',                     '', ulp(10)
  'tamzolt', 'last element of P4 one ulp off',       '', last_element(8)
  'tamzolt', 'first element of Z1 changed in calls of several elements', '', first_of_many(1)
  'tamzolt', 'last element of X4 doubled in calls of several elements', input_of_many(4), ''
  'tamzolt', 'N-D outputs folded to M-by-N',         '', folded
  'tamzolt', 'a refused call''s message with another usage', reworded('tamzolt'), ''
  'tamzolt', 'Z1 one ulp off when fewer outputs are asked for', '', fewer_outputs_off
};

work = tempname();
mkdir(work);
real_folder = fullfile(work, 'real');
mkdir(real_folder);
for i = 1:rows(functions)
  name = functions{i, 1};
  copyfile(fullfile(folder, [name '.mex']), fullfile(real_folder, [name '_real.mex']));
end
addpath(real_folder);

% Writes NAME.m into its own new folder: the help file's text (help and
% self-tests) with its body replaced by the wrapper. Returns the folder.
function where = write_wrapper(work, root, name, outputs, body, before, after)
  where = tempname(work);
  mkdir(where);
  text = fileread(fullfile(root, 'matlab', [name '.m']));
  [head, tail] = regexp(text, '\n% This body runs only[^\n]*\nerror\(.*?\n(end\n)', 'start', 'end', 'once');
  if isempty(head)
    error('test_selftests_planted: the body of matlab/%s.m is not where it is expected', name);
  end
  code = sprintf(body, outputs, before, name, after);
  handle = fopen(fullfile(where, [name '.m']), 'w');
  fprintf(handle, '%s', [text(1:head) code text(tail + 1:end)]);
  fclose(handle);
end

% Runs `test NAME` on the wrapper with one fault; returns what test returns.
function [passed, total] = selftests_with(work, root, name, outputs, body, before, after)
  where = write_wrapper(work, root, name, outputs, body, before, after);
  addpath(where);
  clear(name);
  [passed, total] = test(name, 'quiet');
  rmpath(where);
  clear(name);
end

for i = 1:rows(functions)
  [name, ~, ~, outputs] = functions{i, :};
  [passed, total] = selftests_with(work, root, name, outputs, body, '', '');
  expect_equal(which(name), '', '%s: no wrapper left on the path', name);
  expect_true(total > 0 && passed == total, '%s without a fault: %d of %d self-tests pass', name, passed, total);
  planted = find(strcmp(variants(:, 1), name))';
  for v = planted
    [passed, total] = selftests_with(work, root, name, outputs, body, variants{v, 3}, variants{v, 4});
    expect_true(total > 0 && passed < total, '%s with the fault "%s": %d of %d self-tests pass, expected a failure', ...
                name, variants{v, 2}, passed, total);
  end
end

rmpath(real_folder);
confirm_recursive_rmdir(false);
rmdir(work, 's');
finish_test('test_selftests_planted');
