function varargout = tamzolt(varargin)
% TAMZOLT  Third-degree directional shrinkage of a complex field over n directions.
%
%   [Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(X1, X2, X3, X4, lambda, n)
%
%   At every element the third directional derivative along n equally
%   spaced directions of the full circle,
%     r_k = c_k^3*X1 + 3*c_k^2*s_k*X2 + 3*c_k*s_k^2*X3 + s_k^3*X4,
%   is soft-thresholded by its magnitude with lambda, projected back onto the
%   four components and combined into four shrunk components.
%
%   Arguments:
%     X1      complex double M-by-N matrix: the xxx component; fixes M and N
%     X2      complex double M-by-N matrix: the xxy component
%     X3      complex double M-by-N matrix: the xyy component
%     X4      complex double M-by-N matrix: the yyy component
%     lambda  real numeric scalar: the threshold
%     n       real numeric scalar: the number of directions, truncated toward
%             zero; n <= 0, NaN or beyond the 32-bit range sample no direction
%   Further arguments are ignored.
%
%   Outputs:
%     Z1..Z4  complex M-by-N, returned as complex conjugates:
%             J*(11.25*P1 - 3.75*P3), J*(6.25*P2 - 3.75*P4),
%             J*(6.25*P3 - 3.75*P1), J*(11.25*P4 - 3.75*P2)
%     P1..P4  complex M-by-N: the back-projection sums, neither scaled nor
%             conjugated
%     T       real scalar: the sum of all unshrunk response magnitudes
%     J       real scalar: the normalisation scale (1/sum(c_k^6))/9
%
%   With lambda = 0 and n = 5 or n >= 7, Z1..Z4 equal conj(X1..X4) up to
%   about 1e-9 relative. With n <= 0, P1..P4 and T are 0, J is Inf and
%   Z1..Z4 NaN. X1 and X2 must be complex. A failed check prints one message
%   and assigns no output.
%
%   Example:
%     X = complex(rand(4), rand(4));
%     [Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(X, X, -X, 2*X, 0.1, 12);
%
%   Build the MEX file with build_shrinkage, or use a cross-built one:
%   tamzolt.mexw64 (Windows), tamzolt.mexmaci64 (Intel Mac) or tamzolt.mexmaca64
%   (Apple-silicon Mac, MATLAB R2023b or later).
%   See also shrink, brevane, corbiel, build_shrinkage.

% This body runs only when no MEX file of this name is found before it.
error('shrinkage:notBuilt', ['tamzolt: the MEX file tamzolt.%s is not built. Run build_shrinkage ' ...
      '(in the repository''s matlab/ folder) and put its output folder on the path; ' ...
      'in GNU Octave, `make octave` builds build/octave/.'], mexext);
end
