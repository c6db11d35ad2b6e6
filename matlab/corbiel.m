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
