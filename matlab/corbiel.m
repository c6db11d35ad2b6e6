function varargout = corbiel(varargin)
% CORBIEL  Weighted second-degree directional shrinkage of a complex field over n directions.
%
%   [Z1, Z2, Z3, P1, P2, P3] = corbiel(X1, X2, X3, lambda, a, b, n)
%
%   At every element the response of the operator "a times the second
%   derivative along the direction plus b times the one across it",
%     r_k = (a*c_k^2 + b*s_k^2)*X1 + 2*(a-b)*c_k*s_k*X2 + (b*c_k^2 + a*s_k^2)*X3,
%   is sampled along n equally spaced directions of the full circle,
%   soft-thresholded by its magnitude with lambda, projected back with the
%   plain second-degree weights (c_k^2, 2*c_k*s_k, s_k^2) and combined with
%   fixed coefficients into three shrunk components.
%
%   Arguments:
%     X1      complex double M-by-N matrix: the xx component; fixes M and N
%     X2      complex double M-by-N matrix: the xy component
%     X3      complex double M-by-N matrix: the yy component
%     lambda  real numeric scalar: the threshold
%     a       real numeric scalar: weight of the derivative along a direction
%     b       real numeric scalar: weight of the derivative across it
%     n       real numeric scalar: the number of directions, truncated toward
%             zero; n <= 0, NaN or beyond the 32-bit range sample no direction
%   Further arguments are ignored.
%
%   N-D arrays: X1 may be an M-by-N1-by-N2-by-... array. Its trailing
%   dimensions are folded into N = N1*N2*..., X2 and X3 must have M rows
%   and that folded N (in any shape), and Z1..Z3 and P1..P3 have the dimensions
%   of X1, with the values of the same call on the M-by-N matrices
%   reshape(X1, M, []), reshape(X2, M, []), reshape(X3, M, []).
%
%   Outputs:
%     Z1, Z2, Z3  complex M-by-N, returned as complex conjugates:
%                 g*(0.6725*P1 + 0.083*P3), g*0.2948*P2,
%                 g*(0.083*P1 + 0.6725*P3) with g = 1/sum(c_k^2*s_k^2)
%     P1, P2, P3  complex M-by-N: the back-projection sums, neither scaled
%                 nor conjugated
%
%   The coefficients reconstruct the inputs (lambda = 0) for a = 0.5895,
%   b = -0.2586 only; for other weights Z1..Z3 are that fixed combination.
%   X1 and X2 must be complex. A failed check prints one message and assigns
%   no output.
%
%   Example:
%     [Z1, Z2, Z3] = corbiel(1+2i, 0.5-1i, -2+0.5i, 1, 1, -0.5, 8)
%     % Z1 = 0.9946674306 - 2.334358745i
%
%   Build the MEX file with build_shrinkage, or use a cross-built one:
%   corbiel.mexw64 (Windows), corbiel.mexmaci64 (Intel Mac) or corbiel.mexmaca64
%   (Apple-silicon Mac, MATLAB R2023b or later).
%   See also shrink, brevane, tamzolt, build_shrinkage.

% This body runs only when no MEX file of this name is found before it.
error('shrinkage:notBuilt', ['corbiel: the MEX file corbiel.%s is not built. Run build_shrinkage ' ...
      '(in the repository''s matlab/ folder) and put its output folder on the path; ' ...
      'in GNU Octave, `make octave` builds build/octave/.'], mexext);
end

% Self-tests for GNU Octave: `test corbiel` runs them (MATLAB reads them as comments).
%!test
%! % The worked element of the help text (a = 1, b = -0.5, n = 8; 10 significant digits).
%! [Z1, Z2, Z3, P1, P2, P3] = corbiel(1+2i, 0.5-1i, -2+0.5i, 1, 1, -0.5, 8);
%! assert([Z1, Z2, Z3], [0.9946674306 - 2.334358745i, 0.3408265493 + 0.7234027366i, -2.267440030 - 0.6892066011i], 1e-9);
%! assert([P1, P2, P3], [1.924504708 + 3.396415224i, 1.156128050 - 2.453876311i, -3.609180551 + 0.6056567100i], 1e-8);
%! [Z1, Z2, Z3] = corbiel(1+2i, 0.5-1i, -2+0.5i, 0, 1, -0.5, 8);
%! assert([Z1, Z2, Z3], [1.89725 - 3.215125i, 0.8844 + 1.7688i, -3.40825 - 0.562375i], 1e-9);

%!test
%! % Every output of the worked element, exactly: the functions give the same
%! % bits on every machine.
%! [Z1, Z2, Z3, P1, P2, P3] = corbiel(1+2i, 0.5-1i, -2+0.5i, 1, 1, -0.5, 8);
%! assert([Z1, Z2, Z3], [0.99466743064698981 - 2.334358745024629i, 0.34082654927418532 + 0.72340273659598064i, ...
%!                       -2.2674400296373123 - 0.68920660105755416i], 0);
%! assert([P1, P2, P3], [1.924504708350238 + 3.3964152239332508i, 1.1561280504551741 - 2.4538763113839233i, ...
%!                       -3.6091805508258465 + 0.6056567099941923i], 0);

%!test
%! % A matrix call is the call on each element alone, element by element and bit
%! % for bit (the column scaled by 0.1 has every response below lambda).
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = arrayfun(@(k) complex(reshape(cos(k + (1:6)), 2, 3), reshape(sin(2 * k + (1:6)), 2, 3)) .* [1 0.1 3], ...
%!              1:3, 'UniformOutput', false);
%! whole = cell(1, 6);
%! [whole{:}] = corbiel(X{:}, 1, 0.5895, -0.2586, 8);
%! for e = 1:6
%!   one = cell(1, 6);
%!   [one{:}] = corbiel(X{1}(e), X{2}(e), X{3}(e), 1, 0.5895, -0.2586, 8);
%!   for j = 1:6
%!     assert(isequal(bits(whole{j}(e)), bits(one{j})), 'element %d, output %d', e, j);
%!   end
%! end

%!test
%! % A failed check prints one message (no newline), raises no error and assigns no output.
%! clear ans
%! s = evalc('corbiel(1i, 2, 1i, 0.5, 1, -0.5, 8);');
%! assert(s, 'Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! assert(~exist('ans', 'var'));
%! s = evalc('corbiel(1i, 2i, 1i, 0.5, 1, -0.5);');
%! assert(s, 'Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! s = evalc('corbiel(1i, 2i, 1i, 0.5, 1, [], 8);');
%! assert(s, 'Invalid argument 6; expects [Z1,Z2,Z3,P1,P2,P3] = corbiel(X1cmplx,X2cmplx,X3cmplx,lambdascalar,ascalar,bscalar,nscalar)');
%! assert(~exist('ans', 'var'));

%!test
%! % Asking for fewer outputs returns the same bits.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = complex(magic(4), 1);
%! full = cell(1, 6);
%! [full{:}] = corbiel(X, X/2, -X, 2, 0.5895, -0.2586, 9);
%! for k = 1:6 - 1
%!   part = cell(1, k);
%!   [part{:}] = corbiel(X, X/2, -X, 2, 0.5895, -0.2586, 9);
%!   for j = 1:k
%!     assert(isequal(bits(part{j}), bits(full{j})), 'nargout = %d, output %d', k, j);
%!   end
%! end
%! first = corbiel(X, X/2, -X, 2, 0.5895, -0.2586, 9);
%! assert(isequal(bits(first), bits(full{1})));

%!test
%! % An N-D argument 1 gives outputs of its dimensions, with the values of the
%! % same call on the M-by-N matrices that fold its trailing dimensions.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = complex(reshape(sin(1:24), 2, 3, 4), reshape(cos(0.5 * (1:24)), 2, 3, 4)); F = reshape(X, 2, 12);
%! nd = cell(1, 6);
%! [nd{:}] = corbiel(X, X/2, -X, 0.5, 0.5895, -0.2586, 9);
%! folded = cell(1, 6);
%! [folded{:}] = corbiel(F, F/2, -F, 0.5, 0.5895, -0.2586, 9);
%! for j = 1:6
%!   if j <= 6
%!     assert(size(nd{j}), [2 3 4]);
%!   end
%!   assert(isequal(bits(nd{j}), bits(folded{j})), 'output %d', j);
%! end
