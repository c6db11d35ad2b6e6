% The help beside the Octave functions under test (the .m file's text, for a MEX file and as a .oct file's own docstring alike), the messages and the direction counts that reconstruct as the help gives them, the error of a help file whose function file is missing (alone, beside MATLAB's MEX files, in the sources), build_shrinkage's source lists against the CMake build's, and the form it builds.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
folder = setup_test();
root = getenv('SHRINKAGE_ROOT');
cmake = getenv('SHRINKAGE_CMAKE');
% build_shrinkage from the repository, behind the folder under test: matlab/
% holds the help files too, which must not shadow the function files.
addpath(fullfile(root, 'matlab'), '-end');
extension = function_extension();

% name, call line, arguments, outputs
documented = {
  'shrink',  '[Z1, Z2] = shrink(A, B, lambda)', {'A', 'B', 'lambda'}, {'Z1', 'Z2'}
  'brevane', '[Z1, Z2, Z3, P1, P2, P3, T] = brevane(X1, X2, X3, lambda, n)', {'X1', 'X2', 'X3', 'lambda', 'n'}, ...
             {'Z1, Z2, Z3', 'P1, P2, P3', 'T'}
  'corbiel', '[Z1, Z2, Z3, P1, P2, P3] = corbiel(X1, X2, X3, lambda, a, b, n)', {'X1', 'X2', 'X3', 'lambda', 'a', 'b', 'n'}, ...
             {'Z1, Z2, Z3', 'P1, P2, P3'}
  'tamzolt', '[Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(X1, X2, X3, X4, lambda, n)', ...
             {'X1', 'X2', 'X3', 'X4', 'lambda', 'n'}, {'Z1..Z4', 'P1..P4', 'T', 'J'}
};

for i = 1:rows(documented)
  [name, call, arguments, outputs] = documented{i, :};
  %% help shows the .m file's text for the function file
  text = evalc(['help ' name]);
  expect_true(~isempty(strfind(text, [name extension])), '%s: help names the %s file', name, extension);
  expect_true(~isempty(strfind(text, call)), '%s: help shows the call "%s"', name, call);
  for a = 1:numel(arguments)
    expect_true(~isempty(regexp(text, ['\n\s+' regexptranslate('escape', arguments{a}) '\s'], 'once')), ...
                '%s: help describes argument %s', name, arguments{a});
  end
  for o = 1:numel(outputs)
    expect_true(~isempty(regexp(text, ['\n\s+' regexptranslate('escape', outputs{o}) '\s'], 'once')), ...
                '%s: help describes output %s', name, outputs{o});
  end
  first = arguments{1};
  expect_true(~isempty(regexp(text, ['N-D arrays: ' first ' may be an M-by-N1-by-N2-by-\.\.\. array'], 'once')) && ...
              ~isempty(regexp(text, ['have the dimensions\s+of ' first ','], 'once')), ...
              '%s: help says that an N-D argument 1 gives outputs of its dimensions', name);
  example = regexp(text, 'Example:\s*\n\s*([^\n]*)', 'tokens', 'once');
  expect_true(~isempty(example), '%s: help has an example', name);
  if ~isempty(example)
    % The example's first line runs as written.
    try
      evalc(example{1});
      ran = true;
    catch
      ran = false;
    end
    expect_true(ran, '%s: the example "%s" runs', name, example{1});
  end

  %% Without its MEX file the help file says how to build it
  alone = tempname();
  mkdir(alone);
  copyfile(fullfile(root, 'matlab', [name '.m']), alone);
  addpath(alone);
  expect_equal(which(name), fullfile(alone, [name '.m']), '%s: the lone help file is found', name);
  % The text is the help file's, word for word (a .oct file carries it as
  % its own docstring), after the first line, which names the file.
  first_line = '^[^\n]*\n';
  expect_equal(regexprep(text, first_line, '', 'once'), regexprep(evalc(['help ' name]), first_line, '', 'once'), ...
               '%s: help prints the help file''s text', name);
  try
    feval(name, 1i, 1i, 1, 1, 1, 1, 1);
    caught = struct('identifier', '', 'message', 'no error');
  catch caught
  end
  expect_equal(caught.identifier, 'shrinkage:notBuilt', '%s: not-built error identifier', name);
  expect_true(~isempty(strfind(caught.message, [name '.mex'])) && ~isempty(strfind(caught.message, 'build_shrinkage')), ...
              '%s: the error names the MEX file and build_shrinkage (got "%s")', name, caught.message);
  rmpath(alone);
  confirm_recursive_rmdir(false);
  rmdir(alone, 's');
  expect_equal(which(name), fullfile(folder, [name extension]), '%s: the %s file again', name, extension);

  %% build_shrinkage compiles what the CMake build compiles
  listed = build_shrinkage('-list', name);
  [status, cmake_text] = system(sprintf('"%s" -DPREBUILT=OFF -DFUNCTION=%s -P "%s" 2>&1', cmake, name, ...
                                        fullfile(root, 'platforms', 'sources.cmake')));
  expect_equal(status, 0, '%s: cmake lists the sources', name);
  from_cmake = strsplit(strtrim(cmake_text), "\n");
  canonical = @(files) cellfun(@(f) canonicalize_file_name(f), files, 'UniformOutput', false);
  expect_equal(canonical(listed(:)'), canonical(from_cmake), '%s: build_shrinkage and cmake/mex.cmake list the same sources', name);
end

%% The messages the help lists are the ones printed, word for word and without a newline
% name, a call of each kind the help names (not complex, too few arguments, an
% invalid argument) and the argument that the last one gets refused for
refusals = {
  'shrink',  {1, 2i, 0.5},                 {1i, 2i},                   {1i, [2i 3i], 0.5},          2
  'brevane', {1i, 2, 3i, 0.5, 8},          {1i, 2i, 3i, 0.5},          {1i, 2i, 3, 0.5, 8},         3
  'corbiel', {1, 2i, 3i, 0.5, 1, -0.5, 8}, {1i, 2i, 3i, 0.5, 1, -0.5}, {1i, 2i, 3, 0.5, 1, -0.5, 8}, 3
  'tamzolt', {1i, 2, 3i, 4i, 0.5, 8},      {1i, 2i, 3i, 4i, 0.5},      {1i, 2i, 3i, 4, 0.5, 8},     4
};
for i = 1:rows(refusals)
  name = refusals{i, 1};
  text = evalc(['help ' name]);
  listed = regexp(text, '\n\s+((?:Expects complex inputs|Incorrect number of arguments|Invalid argument K|Not enough memory for this call); expects [^\n]*)', 'tokens');
  listed = cellfun(@(c) c{1}, listed, 'UniformOutput', false);
  expect_equal(numel(listed), 4, '%s: help lists the four messages', name);
  expect_true(~isempty(regexp(text, 'ends without a newline', 'once')), '%s: help says the message has no newline', name);
  flat = regexprep(text, '\s+', ' ');
  expect_true(~isempty(strfind(flat, 'element number 1 undefined in return list')) && ...
              ~isempty(strfind(flat, 'One or more output arguments not assigned')), ...
              '%s: help says what each host raises after a refusal with outputs asked for', name);
  for k = 2:4
    args = refusals{i, k};
    printed = evalc('feval(name, args{:});');
    if k == 4
      expected = strrep(listed{3}, 'Invalid argument K', sprintf('Invalid argument %d', refusals{i, 5}));
    else
      expected = listed{k - 1};
    end
    expect_equal(printed, expected, '%s: message %d as the help lists it', name, k - 1);
  end
  % With outputs asked for, the host raises the error the help quotes.
  try
    evalc('[z1, z2] = feval(name, refusals{i, 2}{:});');
    raised = '';
  catch caught
    raised = caught.message;
  end
  expect_equal(raised, 'element number 1 undefined in return list', '%s: the error after a refusal', name);
end

%% The direction counts that reconstruct the inputs, as each help file gives them
% With lambda = 0 the outputs are the conjugated inputs, within the help's
% relative tolerance, exactly at the counts it names, and far from them at
% the others it names, for every n up to 200.
inputs = arrayfun(@(k) complex(reshape(sin(k * (1:12)), 3, 4), reshape(cos(k + (1:12)), 3, 4)), 1:4, 'UniformOutput', false);
% name, inputs taken, other arguments after lambda, the help's sentences
reconstruction = {
  'brevane', 3, {}
  'corbiel', 3, {0.5895, -0.2586}
  'tamzolt', 4, {}
};
for i = 1:rows(reconstruction)
  [name, count, weights] = reconstruction{i, :};
  text = regexprep(evalc(['help ' name]), '\s+', ' ');
  good = regexp(text, 'within ([0-9.e-]+) relative(?: \([^)]*\))? at n = (\d+) and at every n >= (\d+)\.', 'tokens', 'once');
  bad = regexp(text, 'At n = ([\d, and]+?) (?:the|as)', 'tokens', 'once');
  expect_true(numel(good) == 3 && numel(bad) == 1, '%s: help says which n reconstruct and which do not', name);
  if numel(good) ~= 3 || numel(bad) ~= 1
    continue;
  end
  tolerance = str2double(good{1});
  reconstructing = @(n) n == str2double(good{2}) || n >= str2double(good{3});
  failing = str2double(regexp(bad{1}, '\d+', 'match'));
  expect_equal(union(failing, find(arrayfun(reconstructing, 1:max(failing)))), 1:max(failing), ...
               '%s: the help names every n below %s', name, good{3});
  far = regexp(text, 'more than ([0-9.e]+)(%| times)', 'tokens', 'once');
  expect_true(numel(far) == 2, '%s: help says how far the outputs are at the other n', name);
  far_off = str2double(far{1}) / (100 ^ strcmp(far{2}, '%'));
  x = inputs(1:count);
  for n = 1:200
    z = cell(1, count);
    [z{:}] = feval(name, x{:}, 0, weights{:}, n);
    err = max(cellfun(@(zj, xj) max(abs(zj(:) - conj(xj(:)))) / max(abs(xj(:))), z, x));
    if reconstructing(n)
      expect_true(err <= tolerance, '%s: n = %d reconstructs within %g (relative error %g)', name, n, tolerance, err);
    elseif any(n == failing)
      expect_true(~(err <= far_off), '%s: n = %d is more than %g off (relative error %g)', name, n, far_off, err);
    end
  end
  if strcmp(name, 'corbiel')
    % "more directions do not bring them closer": the rounding of the coefficients.
    expect_true(err > tolerance / 10, 'corbiel: at n = 200 still %g off', err);
  end
end

%% Every help file's not-built code is one text (each file must stand alone)
bodies = cellfun(@(name) regexp(fileread(fullfile(root, 'matlab', [name '.m'])), ...
                                '\nfunction text = notBuiltText\(\).*?\nend\n', 'match', 'once'), ...
                 function_names(), 'UniformOutput', false);
expect_true(~isempty(bodies{1}) && all(strcmp(bodies, bodies{1})), 'the help files'' notBuiltText functions are the same');

%% The not-built error says what the folder holds: MEX files of MATLAB (the release zip's), or the sources
% beside shrink.m, what the message must say, the case
beside = {
  {'shrink.mexw64'},       {'MEX files for MATLAB', 'pkg install'},          'beside MATLAB''s MEX files, the error points to the Octave package'
  {'build_shrinkage.m'},   {'sources'' matlab/ folder', 'build_shrinkage'},  'in the sources'' matlab/ folder, the error says to build there'
};
for i = 1:rows(beside)
  [files, expected, what] = beside{i, :};
  where = tempname();
  mkdir(where);
  copyfile(fullfile(root, 'matlab', 'shrink.m'), where);
  for f = files
    if exist(fullfile(root, 'matlab', f{1}), 'file')
      copyfile(fullfile(root, 'matlab', f{1}), where);
    else
      fclose(fopen(fullfile(where, f{1}), 'w'));
    end
  end
  addpath(where);
  try
    shrink(1i, 1i, 1);
    message = '';
  catch caught
    message = caught.message;
  end
  expect_true(all(cellfun(@(s) ~isempty(strfind(message, s)), expected)), '%s (got "%s")', what, message);
  rmpath(where);
  confirm_recursive_rmdir(false);
  rmdir(where, 's');
end

%% A thread setting that is not a count: the native functions warn once per function, MEX files say nothing
% (the test's environment has no SHRINKAGE_NUM_THREADS of its own)
setenv('SHRINKAGE_NUM_THREADS', '4x');
warnings = cell(1, 2);
for k = 1:2
  lastwarn('');
  evalc('shrink(1i, 2i, 0.5);');
  [~, warnings{k}] = lastwarn();
end
unsetenv('SHRINKAGE_NUM_THREADS');
if strcmp(getenv('SHRINKAGE_OCTAVE_FORM'), 'native')
  expect_equal(warnings, {'shrinkage:threadSetting', ''}, 'SHRINKAGE_NUM_THREADS=4x: one warning, at the first call');
else
  expect_equal(warnings, {'', ''}, 'SHRINKAGE_NUM_THREADS=4x: no warning from a MEX file');
end

%% Building into a folder already on the path, after its help file ran: the new file is called
[reference1, reference2] = shrink(1 + 2i, 3 - 1i, 1);
rmpath(folder);
fresh = tempname();
mkdir(fresh);
copyfile(fullfile(root, 'matlab', 'shrink.m'), fresh);
addpath(fresh);
try
  shrink(1 + 2i, 3 - 1i, 1);
  identifier = '';
catch caught
  identifier = caught.identifier;
end
expect_equal(identifier, 'shrinkage:notBuilt', 'before the build, the help file runs');
% In the form under test: the default (native), -mex (interleaved) or -separate.
form = getenv('SHRINKAGE_OCTAVE_FORM');
options = struct('native', '', 'interleaved', ', ''-mex''', 'separate', ', ''-separate''');
evalc(['build_shrinkage(fresh, ''shrink''' options.(form) ');']);
expect_equal(which('shrink'), fullfile(canonicalize_file_name(fresh), ['shrink' extension]), ...
             'after the build, shrink is the new %s file', extension);
[z1, z2] = shrink(1 + 2i, 3 - 1i, 1);
% An interleaved-complex Octave MEX file exports __mx_has_interleaved_complex__;
% a native function exports its installer Gname and no mexFunction.
exports = @(file, symbol) system(sprintf('nm -D --defined-only "%s" | grep -qw %s', file, symbol)) == 0;
if strcmp(form, 'native')
  of_form = @(file, name) exports(file, ['G' name]) && ~exports(file, 'mexFunction');
else
  of_form = @(file, name) exports(file, 'mexFunction') && ...
                          exports(file, '__mx_has_interleaved_complex__') == strcmp(form, 'interleaved');
end
expect_true(of_form(fullfile(fresh, ['shrink' extension]), 'shrink'), 'build_shrinkage builds the form asked for');
for name = function_names()
  expect_true(of_form(fullfile(folder, [name{1} extension]), name{1}), '%s%s under test is of the %s form', ...
              name{1}, extension, form);
end
expect_bits(z1, reference1, 'the new MEX file gives the same bits (Z1)');
expect_bits(z2, reference2, 'the new MEX file gives the same bits (Z2)');
rmpath(fresh);
confirm_recursive_rmdir(false);
rmdir(fresh, 's');

finish_test('test_help');
