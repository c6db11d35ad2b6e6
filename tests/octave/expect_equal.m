function expect_equal(actual, expected, varargin)
% Records a check that two values are equal (isequal; strings compared exactly) and prints both when they differ.
if isequal(actual, expected)
  expect_true(true);
  return;
end
expect_true(false, varargin{:});
fprintf('  actual:   %s\n  expected: %s\n', describe(actual), describe(expected));
end

function text = describe(value)
if ischar(value)
  text = ['"' value '"'];
elseif isnumeric(value) && numel(value) <= 8
  text = mat2str(value, 17);
else
  text = sprintf('%s of size %s', class(value), mat2str(size(value)));
end
end
