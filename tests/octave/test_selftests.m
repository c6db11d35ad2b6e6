% The self-tests in the four help files, as a user runs them: `test NAME` on the help file beside each MEX file under test (SHRINKAGE_OCTAVE_MEX_DIR), each block passing.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
folder = setup_test();
for name = function_names()
  help_file = fullfile(folder, [name{1} '.m']);
  expect_equal(file_in_loadpath([name{1} '.m']), help_file, '%s: test finds the help file beside the MEX file', name{1});
  % The output `test` prints goes to the log of this test.
  [passed, total] = test(name{1}, 'normal');
  expect_true(total >= 4 && passed == total, '%s: %d of %d self-tests pass', name{1}, passed, total);
end
finish_test('test_selftests');
