% The help files beside the Octave MEX files, the error of a help file whose MEX file is missing, build_shrinkage's source lists against the CMake build's, and the complex form it builds.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
folder = setup_test();
root = getenv('SHRINKAGE_ROOT');
cmake = getenv('SHRINKAGE_CMAKE');
% build_shrinkage from the repository, behind the MEX folder: matlab/ holds the
% help files too, which must not shadow the MEX files.
addpath(fullfile(root, 'matlab'), '-end');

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
  %% help shows the .m file's text for the MEX file
  text = evalc(['help ' name]);
  expect_true(~isempty(strfind(text, [name '.mex'])), '%s: help names the MEX file', name);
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
  expect_equal(which(name), fullfile(folder, [name '.mex']), '%s: the MEX file again', name);

  %% build_shrinkage compiles what the CMake build compiles
  listed = build_shrinkage('-list', name);
  [status, cmake_text] = system(sprintf('"%s" -DPREBUILT=OFF -DFUNCTION=%s -P "%s" 2>&1', cmake, name, ...
                                        fullfile(root, 'platforms', 'sources.cmake')));
  expect_equal(status, 0, '%s: cmake lists the sources', name);
  from_cmake = strsplit(strtrim(cmake_text), "\n");
  canonical = @(files) cellfun(@(f) canonicalize_file_name(f), files, 'UniformOutput', false);
  expect_equal(canonical(listed(:)'), canonical(from_cmake), '%s: build_shrinkage and cmake/mex.cmake list the same sources', name);
end

%% Building into a folder already on the path, after its help file ran: the new MEX file is called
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
% In the form under test: the default (interleaved) or -separate.
separate = strcmp(getenv('SHRINKAGE_OCTAVE_FORM'), 'separate');
if separate
  evalc('build_shrinkage(fresh, ''shrink'', ''-separate'');');
else
  evalc('build_shrinkage(fresh, ''shrink'');');
end
expect_equal(which('shrink'), fullfile(canonicalize_file_name(fresh), 'shrink.mex'), 'after the build, shrink is the new MEX file');
[z1, z2] = shrink(1 + 2i, 3 - 1i, 1);
% An interleaved-complex Octave MEX file exports __mx_has_interleaved_complex__.
is_interleaved = @(file) system(sprintf('nm -D "%s" | grep -q __mx_has_interleaved_complex__', file)) == 0;
expect_equal(is_interleaved(fullfile(fresh, 'shrink.mex')), ~separate, 'build_shrinkage builds the form asked for');
for name = {'shrink', 'brevane', 'corbiel', 'tamzolt'}
  expect_equal(is_interleaved(fullfile(folder, [name{1} '.mex'])), ~separate, ...
               '%s.mex under test is of the %s form', name{1}, getenv('SHRINKAGE_OCTAVE_FORM'));
end
expect_bits(z1, reference1, 'the new MEX file gives the same bits (Z1)');
expect_bits(z2, reference2, 'the new MEX file gives the same bits (Z2)');
rmpath(fresh);
confirm_recursive_rmdir(false);
rmdir(fresh, 's');

finish_test('test_help');
