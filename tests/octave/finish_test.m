function finish_test(name)
% Ends an Octave test script: prints the outcome and exits with status 1 when any check failed (octave-cli's own exit messages on stderr do not count).
global SHRINKAGE_TEST_FAILURES
failures = SHRINKAGE_TEST_FAILURES;
if isempty(failures)
  failures = 0;
end
if failures == 0
  fprintf('%s: all checks passed\n', name);
  exit(0);
end
fprintf('%s: %d checks failed\n', name, failures);
exit(1);
end
