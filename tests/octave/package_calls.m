% Calls each of the four functions on fixed inputs and prints the results' bits: from the installed package when SHRINKAGE_PACKAGE_LIST names its package list (after checking its help, help shrinkage and running its self-tests, and then that pkg unload joins the worker pools of all four), else from SHRINKAGE_OCTAVE_MEX_DIR.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), '..', 'matlab'));
names = function_names();
package_list = getenv('SHRINKAGE_PACKAGE_LIST');
if isempty(package_list)
  setup_test();
else
  pkg('local_list', package_list);
  pkg('load', 'shrinkage');
  info = pkg('list', 'shrinkage');
  expect_true(numel(info) == 1, 'the package is installed');
  for i = 1:numel(names)
    where = which(names{i});
    expect_true(strncmp(where, info{1}.dir, numel(info{1}.dir)) && strcmp(where(end-3:end), '.oct'), ...
                '%s comes from the package as a native function (got "%s")', names{i}, where);
    text = evalc(['help ' names{i}]);
    expect_true(~isempty(strfind(text, [' = ' names{i} '('])), '%s: help from the package shows the call', names{i});
    % The help file's self-tests, as a user runs them after pkg load (what
    % `test` prints is kept out of the results compared below).
    help_file = file_in_loadpath([names{i} '.m']);
    expect_true(strncmp(help_file, info{1}.dir, numel(info{1}.dir)), '%s: test finds the package''s help file (got "%s")', ...
                names{i}, help_file);
    % The .oct file's own docstring is the help file's text.
    expect_equal(get_help_text(names{i}), get_help_text(help_file), '%s: the installed help text is the help file''s', names{i});
    passed = 0;
    total = 0;
    evalc('[passed, total] = test(names{i}, ''quiet'');');
    expect_true(total >= 4 && passed == total, '%s: %d of %d self-tests of the package pass', names{i}, passed, total);
  end
  % help shrinkage: the package's table of contents lists every function.
  contents = regexprep(evalc('help shrinkage'), '\s+', ' ');
  expect_true(all(cellfun(@(name) ~isempty(strfind(contents, [' ' name ' - '])), names)) && ...
              ~isempty(strfind(contents, 'pkg load shrinkage')), 'help shrinkage lists the functions (got "%s")', contents);
end

rand('state', 5);
X = arrayfun(@(k) complex(rand(6, 7) - 0.5, rand(6, 7) - 0.5), 1:4, 'UniformOutput', false);
calls = {
  'shrink',  2,  {X{1:2}, 0.1}
  'brevane', 7,  {X{1:3}, 0.1, 12}
  'corbiel', 6,  {X{1:3}, 0.1, 0.5895, -0.2586, 12}
  'tamzolt', 10, {X{1:4}, 0.1, 12}
};
for c = 1:rows(calls)
  [outputs, printed, ok] = call_captured(str2func(calls{c, 1}), calls{c, 2}, calls{c, 3});
  expect_true(ok && isempty(printed), '%s runs', calls{c, 1});
  for j = 1:numel(outputs)
    printf('%s %d %s\n', calls{c, 1}, j, bits_of(outputs{j}));
  end
end
if ~isempty(package_list)
  % pkg unload takes the package's folder off the path, which clears its
  % functions: Octave closes the .oct files, and each file's pool joins its
  % workers. Every function has a pool of its own, so each one is called on
  % 4 threads (3 workers each) and every pool must be gone after the unload.
  setenv('SHRINKAGE_NUM_THREADS', '4');
  before = settled_threads();
  randn('state', 3);
  Y = arrayfun(@(k) complex(randn(200, 201), randn(200, 201)), 1:4, 'UniformOutput', false);
  threaded = {
    'shrink',  {Y{1:2}, 0.6}
    'brevane', {Y{1:3}, 0.6, 50}
    'corbiel', {Y{1:3}, 0.6, 0.5895, -0.2586, 50}
    'tamzolt', {Y{1:4}, 0.6, 50}
  };
  for c = 1:rows(threaded)
    z = feval(threaded{c, 1}, threaded{c, 2}{:});
    expected = before + 3 * c;
    expect_true(settled_threads(expected) == expected, 'a %s call on 4 threads starts 3 workers of its own (%d threads, %d expected)', ...
                threaded{c, 1}, settled_threads(), expected);
  end
  pause(0.05);
  pkg('unload', 'shrinkage');
  expect_true(settled_threads(before) == before, 'pkg unload joins the workers of all four functions (%d threads, %d before)', ...
              settled_threads(), before);
end
finish_test('package_calls');
