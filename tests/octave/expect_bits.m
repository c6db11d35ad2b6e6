function expect_bits(actual, expected, varargin)
% Records a check that two double arrays have the same size, the same complexity as Octave returns it, and bit-identical real and imaginary parts.
ok = isequal(size(actual), size(expected)) && iscomplex(actual) == iscomplex(expected) && ...
     isequal(bits_of(actual), bits_of(expected));
expect_true(ok, varargin{:});
end
