function varargout = shrink(varargin)
% SHRINK  First-degree directional shrinkage of a complex field over 50 fixed directions.
%
%   [Z1, Z2] = shrink(A, B, lambda)
%
%   At every element the response along the direction theta,
%   cos(theta)*A + sin(theta)*B, is sampled at 50 equally spaced directions
%   of the full circle, each response is soft-thresholded by its magnitude
%   (shrunk by lambda towards zero, or set to zero when its magnitude is at
%   most lambda), and the shrunk responses are projected back onto the two
%   components and normalised.
%
%   Arguments:
%     A       complex double M-by-N matrix: the x component; fixes M and N
%     B       complex double M-by-N matrix: the y component
%     lambda  real numeric scalar: the threshold (its first element is used)
%   Further arguments are ignored.
%
%   Outputs (complex M-by-N, returned as complex conjugates):
%     Z1      the shrunk x component, conj of the normalised back-projection
%     Z2      the shrunk y component
%
%   With lambda = 0, Z1 and Z2 equal conj(A) and conj(B) up to about 1e-10
%   relative. A and B must be complex (use complex(X, 0) for real data).
%   A failed check prints one message and assigns no output:
%   "Expects complex inputs; ...", "Incorrect number of arguments; ..." or
%   "Invalid argument K; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)".
%
%   Example:
%     [Z1, Z2] = shrink(1+2i, 3-1i, 1)
%     % Z1 = 0.6318319708525 - 1.172833071689i, Z2 = 1.986326782637 + 0.6318319708738i
%
%   Build the MEX file with build_shrinkage, or use a cross-built one:
%   shrink.mexw64 (Windows), shrink.mexmaci64 (Intel Mac) or shrink.mexmaca64
%   (Apple-silicon Mac, MATLAB R2023b or later).
%   See also brevane, corbiel, tamzolt, build_shrinkage.

% This body runs only when no MEX file of this name is found before it.
error('shrinkage:notBuilt', ['shrink: the MEX file shrink.%s is not built. Run build_shrinkage ' ...
      '(in the repository''s matlab/ folder) and put its output folder on the path; ' ...
      'in GNU Octave, `make octave` builds build/octave/.'], mexext);
end
