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
%   N-D arrays: A may be an M-by-N1-by-N2-by-... array. Its trailing
%   dimensions are folded into N = N1*N2*..., B must have M rows and that
%   folded N (in any shape), and Z1 and Z2 have the dimensions of A, with
%   the values of the same call on reshape(A, M, []) and reshape(B, M, []).
%
%   Outputs (complex M-by-N, returned as complex conjugates):
%     Z1      the shrunk x component, conj of the normalised back-projection
%     Z2      the shrunk y component
%
%   With lambda = 0, Z1 and Z2 equal conj(A) and conj(B) within 1e-10
%   relative. A and B must be complex (use complex(X, 0) for real data).
%
%   Messages. A failed check prints one line and returns without assigning
%   an output. The line ends without a newline, so the prompt (or the next
%   output) follows on the same line. The messages, in the order checked:
%     Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         A or B is not complex;
%     Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         fewer than 3 arguments;
%     Invalid argument K; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         argument K is not what is read: a matrix that is not a full complex
%         double array with M rows and the folded N of argument 1, a scalar
%         that is not numeric or is empty;
%     Not enough memory for this call; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)
%         an output could not be allocated.
%   With outputs asked for, the host then raises an error, as for any
%   function that assigns none: Octave "element number 1 undefined in return
%   list" (one output: "value on right hand side of assignment is
%   undefined"), MATLAB "One or more output arguments not assigned ...".
%   A script tests for a refusal with try/catch around the call, or calls it
%   with no output inside evalc: s = evalc('shrink(...);') is empty on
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
%     [Z1, Z2] = shrink(1+2i, 3-1i, 1)
%     % Z1 = 0.6318319708525 - 1.172833071689i, Z2 = 1.986326782637 + 0.6318319708738i
%
%   Files: the compiled shrink beside this help file. For MATLAB,
%   shrink.mexa64 (Linux), shrink.mexw64 (Windows), shrink.mexmaci64 (Intel
%   Mac) or shrink.mexmaca64 (Apple-silicon Mac, MATLAB R2023b or later),
%   from the release zip (its R2017b_and_older/ folder has no .mexmaca64)
%   or built with build_shrinkage; for GNU Octave, shrink.oct (the native
%   function that build_shrinkage and the Octave package build) or
%   shrink.mex (build_shrinkage(..., '-mex')).
%   See also brevane, corbiel, tamzolt, build_shrinkage.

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

% Self-tests for GNU Octave: `test shrink` runs them (MATLAB reads them as comments).
%!test
%! % The worked element of the help text (13 significant digits).
%! [Z1, Z2] = shrink(1+2i, 3-1i, 1);
%! assert(Z1, 0.6318319708525 - 1.172833071689i, 1e-12);
%! assert(Z2, 1.986326782637 + 0.6318319708738i, 1e-12);
%! [Z1, Z2] = shrink(1+2i, 3-1i, 0);
%! assert(Z1, 1.000000000011 - 1.999999999996i, 1e-12);
%! assert(Z2, 3.000000000174 + 1.000000000050i, 1e-12);

%!test
%! % Both outputs of one element, exactly: the functions give the same bits on
%! % every machine.
%! [Z1, Z2] = shrink(1+2i, 3-1i, 1);
%! assert([Z1, Z2], [0.63183197085252396 - 1.1728330716893998i, 1.9863267826370652 + 0.6318319708738056i], 0);

%!test
%! % A matrix call is the call on each element alone, element by element and bit
%! % for bit (the column scaled by 0.1 has every response below lambda).
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = arrayfun(@(k) complex(reshape(cos(k + (1:6)), 2, 3), reshape(sin(2 * k + (1:6)), 2, 3)) .* [1 0.1 3], ...
%!              1:2, 'UniformOutput', false);
%! whole = cell(1, 2);
%! [whole{:}] = shrink(X{:}, 1);
%! for e = 1:6
%!   one = cell(1, 2);
%!   [one{:}] = shrink(X{1}(e), X{2}(e), 1);
%!   for j = 1:2
%!     assert(isequal(bits(whole{j}(e)), bits(one{j})), 'element %d, output %d', e, j);
%!   end
%! end

%!test
%! % A failed check called with no output prints one message (no newline), raises no error and assigns nothing.
%! clear ans
%! s = evalc('shrink(1, 2i, 0.5);');
%! assert(s, 'Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! assert(~exist('ans', 'var'));
%! s = evalc('shrink(1i, 2i);');
%! assert(s, 'Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! s = evalc('shrink(1i, 2i, ''x'');');
%! assert(s, 'Invalid argument 3; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)');
%! assert(~exist('ans', 'var'));

%!test
%! % Asking for fewer outputs returns the same bits.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! A = complex(magic(4), 1); B = complex(1, magic(4));
%! full = cell(1, 2);
%! [full{:}] = shrink(A, B, 3);
%! for k = 1:2 - 1
%!   part = cell(1, k);
%!   [part{:}] = shrink(A, B, 3);
%!   for j = 1:k
%!     assert(isequal(bits(part{j}), bits(full{j})), 'nargout = %d, output %d', k, j);
%!   end
%! end
%! first = shrink(A, B, 3);
%! assert(isequal(bits(first), bits(full{1})));

%!test
%! % An N-D argument 1 gives outputs of its dimensions, with the values of the
%! % same call on the M-by-N matrices that fold its trailing dimensions.
%! bits = @(z) [num2hex(real(z(:))); num2hex(imag(z(:)))];
%! X = complex(reshape(sin(1:24), 2, 3, 4), reshape(cos(0.5 * (1:24)), 2, 3, 4)); F = reshape(X, 2, 12);
%! nd = cell(1, 2);
%! [nd{:}] = shrink(X, 2 * X, 0.5);
%! folded = cell(1, 2);
%! [folded{:}] = shrink(F, 2 * F, 0.5);
%! for j = 1:2
%!   if j <= 2
%!     assert(size(nd{j}), [2 3 4]);
%!   end
%!   assert(isequal(bits(nd{j}), bits(folded{j})), 'output %d', j);
%! end
