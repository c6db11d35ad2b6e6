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
%   N-D arrays: X1 may be an M-by-N1-by-N2-by-... array. Its trailing
%   dimensions are folded into N = N1*N2*..., X2, X3 and X4 must have M rows
%   and that folded N (in any shape), and Z1..Z4 and P1..P4 have the dimensions
%   of X1, with the values of the same call on the M-by-N
%   matrices reshape(X1, M, []), ..., reshape(X4, M, []).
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
%   Which n reconstruct: with lambda = 0, Z1..Z4 equal conj(X1..X4) within
%   1e-9 relative at n = 5 and at every n >= 7. At n = 1, 2, 3, 4 and 6 the
%   directions are too few for a third-degree field: Z1..Z4 are finite but
%   off by more than 10% of the inputs' size (60% to 110% measured). J = 1/9
%   at n = 1. With n <= 0, P1..P4 and T are 0, J is Inf and Z1..Z4 NaN.
%   X1..X4 must be complex.
%
%   Messages. A failed check prints one line and returns without assigning
%   an output. The line ends without a newline, so the prompt (or the next
%   output) follows on the same line. The messages, in the order checked:
%     Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         X1 or X2 is not complex (X3 and X4 must be complex too, but a
%         real one gives "Invalid argument 3" or "4");
%     Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         fewer than 6 arguments;
%     Invalid argument K; expects [Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)
%         argument K is not what is read: a matrix that is not a full complex
%         double array with M rows and the folded N of argument 1, a scalar
%         that is not numeric or is empty;
%     Not enough memory for this call; expects [Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)
%         the direction table or an output could not be allocated.
%   tamzolt quotes shrink's usage in the first two, word for word: they are
%   the same texts in all four functions.
%   With outputs asked for, the host then raises an error, as for any
%   function that assigns none: Octave "element number 1 undefined in return
%   list" (one output: "value on right hand side of assignment is
%   undefined"), MATLAB "One or more output arguments not assigned ...".
%   A script tests for a refusal with try/catch around the call, or calls it
%   with no output inside evalc: s = evalc('tamzolt(...);') is empty on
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
%     X = complex(rand(4), rand(4));
%     [Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(X, X, -X, 2*X, 0.1, 12);
%
%   Files: the compiled tamzolt beside this help file. For MATLAB,
%   tamzolt.mexa64 (Linux), tamzolt.mexw64 (Windows), tamzolt.mexmaci64 (Intel
%   Mac) or tamzolt.mexmaca64 (Apple-silicon Mac, MATLAB R2023b or later),
%   from the release zip (its R2017b_and_older/ folder has no .mexmaca64)
%   or built with build_shrinkage; for GNU Octave, tamzolt.oct (the native
%   function that build_shrinkage and the Octave package build) or
%   tamzolt.mex (build_shrinkage(..., '-mex')).
%   See also shrink, brevane, corbiel, build_shrinkage.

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

% Self-tests for GNU Octave: `test tamzolt` runs them (MATLAB reads them as comments).
%!test
%! % With lambda = 0 and n = 12, the conjugated inputs within 1e-9 relative;
%! % J = 1/9 exactly for n = 1; with n <= 0, P1..P4 and T zero, J Inf, Z1..Z4 NaN.
%! X = complex(magic(4), 1);
%! [Z1, Z2, Z3, Z4] = tamzolt(X, X/2, -X, 2*X, 0, 12);
%! tolerance = 1e-9 * max(abs(2*X(:)));
%! assert([Z1, Z2, Z3, Z4], conj([X, X/2, -X, 2*X]), tolerance);
%! [Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(X, X/2, -X, 2*X, 0.1, 1);
%! assert(J, 1/9);
%! [Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(X, X/2, -X, 2*X, 0.1, 0);
%! assert(all(isnan([Z1(:); Z2(:); Z3(:); Z4(:)])));
%! assert(all([P1(:); P2(:); P3(:); P4(:)] == 0) && T == 0 && J == Inf);

%!test
%! % Every output of one element, exactly: the functions give the same bits on
%! % every machine. lambda = 1 zeroes one of the 9 responses and shrinks the others.
%! [Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(1+2i, 0.5-1i, -2+0.5i, 1-1.5i, 1, 9);
%! assert([Z1, Z2, Z3, Z4], [0.48279963846522472 - 0.97458422887735319i, 0.43264054621962222 + 0.85206788273006095i, ...
%!                           -1.1968324281662621 - 0.63149502769183063i, 0.78517012477954973 + 0.65568608812547158i], 0);
%! assert([P1, P2, P3, P4], [-0.66178073932301007 + 3.8066660028088184i, 3.515217350674245 - 5.4200639298351794i, ...
%!                           -5.244239777490554 + 4.8415544637440169i, 2.9383718975810318 - 3.2819816748402832i], 0);
%! assert([T, J], [19.75312650543794, 0.039506172840945639], 0);

%!test
%! % A matrix call is the call on each element alone, element by element and bit
%! % for bit (the column scaled by 0.1 has every response below lambda); J
%! % depends on n alone. T sums the same 54 positive magnitudes as the
%! % elements' T added up, in another order: each sum is within 53 * eps / 2
%! % relative of the exact one.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = arrayfun(@(k) complex(reshape(cos(k + (1:6)), 2, 3), reshape(sin(2 * k + (1:6)), 2, 3)) .* [1 0.1 3], ...
%!              1:4, 'UniformOutput', false);
%! whole = cell(1, 10);
%! [whole{:}] = tamzolt(X{:}, 1, 9);
%! elements_t = 0;
%! for e = 1:6
%!   one = cell(1, 10);
%!   [one{:}] = tamzolt(X{1}(e), X{2}(e), X{3}(e), X{4}(e), 1, 9);
%!   for j = 1:8
%!     assert(isequal(bits(whole{j}(e)), bits(one{j})), 'element %d, output %d', e, j);
%!   end
%!   assert(isequal(bits(whole{10}), bits(one{10})), 'element %d, J', e);
%!   elements_t = elements_t + one{9};
%! end
%! assert(whole{9}, elements_t, -53 * eps);

%!test
%! % A failed check called with no output prints one message (no newline), raises no error and assigns nothing.
%! clear ans
%! s = evalc('tamzolt(1i, 2, 1i, 1i, 0.5, 8);');
%! assert(s, 'Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! assert(~exist('ans', 'var'));
%! s = evalc('tamzolt(1i, 2i, 1i, 1i, 0.5);');
%! assert(s, 'Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! s = evalc('tamzolt(1i, 2i, 1i, 1i, 0.5, ''8'');');
%! assert(s, 'Invalid argument 6; expects [Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)');
%! assert(~exist('ans', 'var'));

%!test
%! % Asking for fewer outputs returns the same bits.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = complex(magic(4), 1);
%! full = cell(1, 10);
%! [full{:}] = tamzolt(X, X/2, -X, 2*X, 2, 9);
%! for k = 1:10 - 1
%!   part = cell(1, k);
%!   [part{:}] = tamzolt(X, X/2, -X, 2*X, 2, 9);
%!   for j = 1:k
%!     assert(isequal(bits(part{j}), bits(full{j})), 'nargout = %d, output %d', k, j);
%!   end
%! end
%! first = tamzolt(X, X/2, -X, 2*X, 2, 9);
%! assert(isequal(bits(first), bits(full{1})));

%!test
%! % An N-D argument 1 gives outputs of its dimensions, with the values of the
%! % same call on the M-by-N matrices that fold its trailing dimensions.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = complex(reshape(sin(1:24), 2, 3, 4), reshape(cos(0.5 * (1:24)), 2, 3, 4)); F = reshape(X, 2, 12);
%! nd = cell(1, 10);
%! [nd{:}] = tamzolt(X, X/2, -X, 2*X, 0.5, 9);
%! folded = cell(1, 10);
%! [folded{:}] = tamzolt(F, F/2, -F, 2*F, 0.5, 9);
%! for j = 1:10
%!   if j <= 8
%!     assert(size(nd{j}), [2 3 4]);
%!   end
%!   assert(isequal(bits(nd{j}), bits(folded{j})), 'output %d', j);
%! end
