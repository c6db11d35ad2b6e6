function expect_close(actual, expected, tolerance, varargin)
% Records a check that actual and expected have one size and differ by at most tolerance at every element (real and imaginary parts together).
ok = isequal(size(actual), size(expected)) && all(abs(actual(:) - expected(:)) <= tolerance);
expect_true(ok, varargin{:});
if ~ok && isequal(size(actual), size(expected))
  fprintf('  largest difference %.3g, allowed %.3g\n', max(abs(actual(:) - expected(:))), tolerance);
end
end
