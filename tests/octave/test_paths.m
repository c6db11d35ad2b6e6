% build_shrinkage from a copy of the sources in a folder whose name has spaces and a non-ASCII letter, into such a folder given by a relative name: the functions built, the same bits as those under test, and the caller's folder, TMPDIR, CXXFLAGS and the output folder left as they were, after a failed build too, with the variables set (the build) and unset (the failed build).
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
folder = setup_test();
root = getenv('SHRINKAGE_ROOT');
names = function_names();

work = tempname();
mkdir(work);
% The work folder goes also when a step fails with an error.
unwind_protect
source_root = fullfile(work, 'Dossier été', 'src');
mkdir(source_root);
for part = {'core', 'gateway', 'functions', 'simd', 'matlab'}
  [ok, message] = copyfile(fullfile(root, part{1}), fullfile(source_root, part{1}));
  expect_true(ok, 'copying %s: %s', part{1}, message);
end
parent = fullfile(work, 'sortie é x');
mkdir(parent);
out = fullfile(parent, 'out');
addpath(fullfile(source_root, 'matlab'), '-end');
expect_equal(which('build_shrinkage'), fullfile(source_root, 'matlab', 'build_shrinkage.m'), 'the copy''s build script');

% The reference: the functions under test, on the arguments of function_table.
functions = function_table();
randn('state', 5);
reference = cell(rows(functions), 1);
call_args = cell(rows(functions), 1);
for i = 1:rows(functions)
  [name, matrices, scalars, outputs] = functions{i, :};
  X = arrayfun(@(k) complex(randn(5, 7), randn(5, 7)), 1:matrices, 'UniformOutput', false);
  call_args{i} = [X, scalars];
  reference{i} = cell(1, outputs);
  [reference{i}{:}] = feval(name, call_args{i}{:});
end

% Whether the environment variable is set at all (getenv gives '' for an empty
% one and a missing one alike): as the processes that Octave starts see it.
is_set = @(name) system(['printenv ' name ' >/dev/null']) == 0;

% A build as users run it: from inside a folder with spaces, the output folder
% named relative to it (the state to restore: a TMPDIR with a space, too, and
% flags of the caller's own).
tmpdir_before = fullfile(work, 'temp of caller');
mkdir(tmpdir_before);
setenv('TMPDIR', tmpdir_before);
cxxflags_before = '-DCALLERS_OWN_FLAG -O1';
setenv('CXXFLAGS', cxxflags_before);
cd(parent);
% In the form under test: the default (native), -mex (interleaved) or -separate.
extension = function_extension();
forms = struct('native', {{}}, 'interleaved', {{'-mex'}}, 'separate', {{'-separate'}});
options = forms.(getenv('SHRINKAGE_OCTAVE_FORM'));
try
  evalc('built = build_shrinkage(''out'', options{:});');
catch caught
  built = '';
  expect_true(false, 'the build runs: %s', caught.message);
end
expect_equal(built, canonicalize_file_name(out), 'build_shrinkage returns the output folder');
expect_equal(pwd, parent, 'the current folder is the caller''s again');
expect_equal(getenv('TMPDIR'), tmpdir_before, 'TMPDIR is the caller''s again');
expect_equal(getenv('CXXFLAGS'), cxxflags_before, 'CXXFLAGS is the caller''s again');
listing = dir(out);
files = sort({listing(~ismember({listing.name}, {'.', '..'})).name});
expected = sort([cellfun(@(n) [n extension], names, 'UniformOutput', false), ...
                 cellfun(@(n) [n '.m'], names, 'UniformOutput', false)]);
expect_equal(files, expected, 'the output folder holds the function and help files only (got %s)', strjoin(files, ', '));
expect_equal(numel(dir(tmpdir_before)), 2, 'nothing is left in the caller''s TMPDIR');

% The functions built there give the bits of those under test.
rmpath(folder);
addpath(out);
for i = 1:rows(functions) * isequal(files, expected)
  [name, ~, ~, outputs] = functions{i, :};
  expect_equal(which(name), fullfile(canonicalize_file_name(out), [name extension]), '%s: the %s file built', name, extension);
  got = cell(1, outputs);
  [got{:}] = feval(name, call_args{i}{:});
  for j = 1:outputs
    expect_bits(got{j}, reference{i}{j}, '%s output %d from the folder with spaces', name, j);
  end
end
rmpath(out);

% A build that fails (a source that does not compile) restores the same, here
% for a caller without TMPDIR and CXXFLAGS: both are unset again afterwards,
% not left naming the build's removed folder or set empty.
unsetenv('TMPDIR');
unsetenv('CXXFLAGS');
broken = fopen(fullfile(source_root, 'functions', 'shrink.cpp'), 'a');
fprintf(broken, '\nthis does not compile\n');
fclose(broken);
failed = fullfile(parent, 'échec');
try
  evalc('build_shrinkage(failed, ''shrink'')');
  identifier = '';
catch caught
  identifier = caught.identifier;
end
expect_equal(identifier, 'build_shrinkage:compile', 'the broken source fails the build');
expect_equal(pwd, parent, 'after the failed build, the current folder is the caller''s');
expect_true(~is_set('TMPDIR'), 'after the failed build, TMPDIR is unset again (got "%s")', getenv('TMPDIR'));
expect_true(~is_set('CXXFLAGS'), 'after the failed build, CXXFLAGS is unset again (got "%s")', getenv('CXXFLAGS'));
listing = dir(failed);
expect_equal(numel(listing), 2, 'the failed build leaves nothing in its output folder');

unwind_protect_cleanup
  cd(root);
  confirm_recursive_rmdir(false);
  rmdir(work, 's');
end_unwind_protect
finish_test('test_paths');
