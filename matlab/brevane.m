function varargout = brevane(varargin)
% BREVANE  Second-degree directional shrinkage of a complex field over n directions.
%
%   [Z1, Z2, Z3, P1, P2, P3, T] = brevane(X1, X2, X3, lambda, n)
%
%   At every element the second directional derivative along n equally
%   spaced directions of the full circle,
%     r_k = c_k^2*X1 + 2*c_k*s_k*X2 + s_k^2*X3   (c_k, s_k: cosine, sine),
%   is soft-thresholded by its magnitude with lambda, projected back onto the
%   three components and combined into three shrunk components.
%
%   Arguments:
%     X1      complex double M-by-N matrix: the xx component; fixes M and N
%     X2      complex double M-by-N matrix: the xy component
%     X3      complex double M-by-N matrix: the yy component
%     lambda  real numeric scalar: the threshold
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
%     Z1, Z2, Z3  complex M-by-N: the shrunk xx, xy, yy components, returned
%                 as complex conjugates, g*(0.375*P1 - 0.125*P3), g*0.25*P2,
%                 g*(0.375*P3 - 0.125*P1) with g = 1/sum(c_k^2*s_k^2)
%     P1, P2, P3  complex M-by-N: the back-projection sums of the shrunk
%                 responses, neither scaled nor conjugated
%     T           real scalar: the sum of all unshrunk response magnitudes
%
%   Which n reconstruct: with lambda = 0, Z1..Z3 equal conj(X1..X3) within
%   3e-10 relative at n = 3 and at every n >= 5. At n = 1, 2 and 4 the
%   normalisation sum sum(c_k^2*s_k^2) is zero but for the rounding of the
%   sines and cosines, so g is Inf or about 1e31: Z1..Z3 are Inf, NaN or more
%   than 1e15 times the inputs (about 1e19 to 1e20 for inputs of size 1).
%   With n <= 0, P1..P3 and T are 0 and Z1..Z3 NaN.
%   X1 and X2 must be complex (use complex(X, 0) for real data), and so must X3.
%
%   Messages. A failed check prints one line and returns without assigning
%   an output. The line ends without a newline, so the prompt (or the next
%   output) follows on the same line. The messages, in the order checked:
%     Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         X1 or X2 is not complex (X3 must be complex too, but a real X3
%         gives "Invalid argument 3");
%     Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         fewer than 5 arguments;
%     Invalid argument K; expects [Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)
%         argument K is not what is read: a matrix that is not a full complex
%         double array with M rows and the folded N of argument 1, a scalar
%         that is not numeric or is empty;
%     Not enough memory for this call; expects [Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)
%         the direction table or an output could not be allocated.
%   brevane quotes shrink's usage in the first two, word for word: they are
%   the same texts in all four functions.
%   With outputs asked for, the host then raises an error, as for any
%   function that assigns none: Octave "element number 1 undefined in return
%   list" (one output: "value on right hand side of assignment is
%   undefined"), MATLAB "One or more output arguments not assigned ...".
%   A script tests for a refusal with try/catch around the call, or calls it
%   with no output inside evalc: s = evalc('brevane(...);') is empty on
%   success, with the result in ans, and the message on a refusal.
%
%   Threads: every CPU the process may use, or SHRINKAGE_NUM_THREADS when it
%   is a count (digits only, such as '4'). Any other value (' 4', '4x', '0')
%   is ignored and every CPU is used: the native Octave functions (.oct)
%   warn of it once per function and session (identifier
%   shrinkage:threadSetting), MEX files say nothing. The thread count never
%   changes a bit of the results.
%
%   Ctrl-C: the native Octave function (.oct) stops within about 0.1 s and
%   assigns no output. It does not stop a MEX file's call (a MEX file has no
%   documented interrupt check): in MATLAB, and with Octave's MEX form, the
%   call runs to its end first.
%
%   Example:
%     X = complex(magic(3), 1);
%     [Z1, Z2, Z3, P1, P2, P3, T] = brevane(X, X/2, -X, 0.5, 8);
%
%   Files: the compiled brevane beside this help file. For MATLAB,
%   brevane.mexa64 (Linux), brevane.mexw64 (Windows), brevane.mexmaci64 (Intel
%   Mac) or brevane.mexmaca64 (Apple-silicon Mac, MATLAB R2023b or later),
%   from the release zip (its R2017b_and_older/ folder has no .mexmaca64)
%   or built with build_shrinkage; for GNU Octave, brevane.oct (the native
%   function that build_shrinkage and the Octave package build) or
%   brevane.mex (build_shrinkage(..., '-mex')).
%   See also shrink, corbiel, tamzolt, build_shrinkage.

% This body runs only when no compiled file of this name is found before it.
error('shrinkage:notBuilt', '%s', notBuiltText());
end

function text = notBuiltText()
% The not-built error: what this help file's folder holds (the sources'
% matlab/ folder, MEX files of other hosts such as the release zip's, or
% the help file alone) and how to get the function for the running host.
% The same in the four help files, each of which must stand alone.
[folder, name] = fileparts(mfilename('fullpath'));
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if in_octave
  missing = sprintf('neither %s.oct nor %s.mex', name, name);
else
  missing = sprintf('no MEX file %s.%s', name, mexext);
end
text = sprintf('%s: %s comes before this help file (%s) on the path.', name, missing, folder);
if exist(fullfile(folder, 'build_shrinkage.m'), 'file')
  text = [text ' This is the sources'' matlab/ folder: build_shrinkage builds the functions' ...
          ' here, or build_shrinkage(FOLDER) into FOLDER, which you then add with addpath.'];
elseif ~isempty(dir(fullfile(folder, [name '.mex?*']))) && in_octave
  text = [text ' This folder holds MEX files for MATLAB (the release zip''s): in GNU Octave' ...
          ' install the release''s Octave package, shrinkage-<version>.tar.gz (pkg install,' ...
          ' then pkg load shrinkage), or build_shrinkage from its source tarball.'];
elseif ~isempty(dir(fullfile(folder, [name '.mex?*'])))
  text = [text ' This folder holds MEX files for other platforms (the release zip''s): build' ...
          ' this one with build_shrinkage from the release''s source tarball.'];
else
  text = [text ' Add the folder that holds it with addpath (build_shrinkage''s output' ...
          ' folder; build/octave/ after make octave in a checkout; pkg load shrinkage for' ...
          ' the Octave package), or build it with build_shrinkage from the sources'' matlab/ folder.'];
end
end

% Self-tests for GNU Octave: `test brevane` runs them (MATLAB reads them as comments).
%!test
%! % With lambda = 0 and n = 8, the conjugated inputs within 3e-10 relative;
%! % with n <= 0, no direction: P1..P3 and T zero, Z1..Z3 NaN.
%! X = complex(magic(3), 1);
%! [Z1, Z2, Z3, P1, P2, P3, T] = brevane(X, X/2, -X, 0, 8);
%! tolerance = 3e-10 * max(abs(X(:)));
%! assert(Z1, conj(X), tolerance);
%! assert(Z2, conj(X/2), tolerance);
%! assert(Z3, conj(-X), tolerance);
%! assert(T > 0);
%! [Z1, Z2, Z3, P1, P2, P3, T] = brevane(X, X/2, -X, 0.5, 0);
%! assert(all(isnan(Z1(:))) && all(isnan(Z3(:))));
%! assert(all([P1(:); P2(:); P3(:)] == 0) && T == 0);

%!test
%! % Every output of one element, exactly: the functions give the same bits on
%! % every machine. lambda = 1 zeroes two of the 8 responses and shrinks the others.
%! [Z1, Z2, Z3, P1, P2, P3, T] = brevane(1+2i, 0.5-1i, -2+0.5i, 1, 8);
%! assert([Z1, Z2, Z3], [0.52358879483291898 - 1.0988606257597842i, 0.29693076695455756 + 0.66809422566322529i, ...
%!                       -1.0590551095346035 - 0.25075219184174052i], 0);
%! assert([P1, P2, P3], [0.51171127496415347 + 3.5473340691210935i, 1.1877230678182302 - 2.6723769026529012i, ...
%!                       -2.6535765337708916 + 1.8511172012850059i], 0);
%! assert(T, 14.019670481542271, 0);

%!test
%! % A matrix call is the call on each element alone, element by element and bit
%! % for bit (the column scaled by 0.1 has every response below lambda). T sums
%! % the same 48 positive magnitudes as the elements' T added up, in another
%! % order: each sum is within 47 * eps / 2 relative of the exact one.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = arrayfun(@(k) complex(reshape(cos(k + (1:6)), 2, 3), reshape(sin(2 * k + (1:6)), 2, 3)) .* [1 0.1 3], ...
%!              1:3, 'UniformOutput', false);
%! whole = cell(1, 7);
%! [whole{:}] = brevane(X{:}, 1, 8);
%! elements_t = 0;
%! for e = 1:6
%!   one = cell(1, 7);
%!   [one{:}] = brevane(X{1}(e), X{2}(e), X{3}(e), 1, 8);
%!   for j = 1:6
%!     assert(isequal(bits(whole{j}(e)), bits(one{j})), 'element %d, output %d', e, j);
%!   end
%!   elements_t = elements_t + one{7};
%! end
%! assert(whole{7}, elements_t, -47 * eps);

%!test
%! % A failed check called with no output prints one message (no newline), raises no error and assigns nothing.
%! clear ans
%! s = evalc('brevane(1, 2i, 1i, 0.5, 8);');
%! assert(s, 'Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! assert(~exist('ans', 'var'));
%! s = evalc('brevane(1i, 2i, 1i, 0.5);');
%! assert(s, 'Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! s = evalc('brevane(1i, 2i, [1i 2i], 0.5, 8);');
%! assert(s, 'Invalid argument 3; expects [Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)');
%! assert(~exist('ans', 'var'));

%!test
%! % Asking for fewer outputs returns the same bits.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = complex(magic(4), 1);
%! full = cell(1, 7);
%! [full{:}] = brevane(X, X/2, -X, 2, 9);
%! for k = 1:7 - 1
%!   part = cell(1, k);
%!   [part{:}] = brevane(X, X/2, -X, 2, 9);
%!   for j = 1:k
%!     assert(isequal(bits(part{j}), bits(full{j})), 'nargout = %d, output %d', k, j);
%!   end
%! end
%! first = brevane(X, X/2, -X, 2, 9);
%! assert(isequal(bits(first), bits(full{1})));

%!test
%! % An N-D argument 1 gives outputs of its dimensions, with the values of the
%! % same call on the M-by-N matrices that fold its trailing dimensions.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = complex(reshape(sin(1:24), 2, 3, 4), reshape(cos(0.5 * (1:24)), 2, 3, 4)); F = reshape(X, 2, 12);
%! nd = cell(1, 7);
%! [nd{:}] = brevane(X, X/2, -X, 0.5, 9);
%! folded = cell(1, 7);
%! [folded{:}] = brevane(F, F/2, -F, 0.5, 9);
%! for j = 1:7
%!   if j <= 6
%!     assert(size(nd{j}), [2 3 4]);
%!   end
%!   assert(isequal(bits(nd{j}), bits(folded{j})), 'output %d', j);
%! end
