function expect_true(condition, varargin)
% Records one check of the Octave tests: prints FAIL and the label (a printf format and its arguments) when condition is not all true.
global SHRINKAGE_TEST_FAILURES
if isempty(SHRINKAGE_TEST_FAILURES)
  SHRINKAGE_TEST_FAILURES = 0;
end
if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
  SHRINKAGE_TEST_FAILURES = SHRINKAGE_TEST_FAILURES + 1;
  fprintf('FAIL: %s\n', sprintf(varargin{:}));
end
end
