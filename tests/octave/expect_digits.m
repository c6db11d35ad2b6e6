function expect_digits(actual, expected, digits, varargin)
% Records a check that actual, rounded to the given number of significant digits, is the decimal expected (a number written to that many digits).
a = sprintf('%.*e', digits - 1, actual);
e = sprintf('%.*e', digits - 1, expected);
expect_true(strcmp(a, e), varargin{:});
if ~strcmp(a, e)
  fprintf('  actual:   %s\n  expected: %s\n', a, e);
end
end
