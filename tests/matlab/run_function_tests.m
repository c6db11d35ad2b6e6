function failures = run_function_tests(folder)
% RUN_FUNCTION_TESTS  Function-level tests of shrink, brevane, corbiel and tamzolt on the MEX files of one folder, in MATLAB or GNU Octave.
%
%   run_function_tests(FOLDER)
%   FAILURES = run_function_tests(FOLDER)
%
%   FOLDER is an absolute folder name. Puts it first on the path, checks that each function resolves to a
%   MEX file of this host there (in Octave, a native .oct file when FOLDER holds one), and runs: worked values (within 1e-11 of the
%   largest output, which allows for another C library's cos and sin),
%   reconstructions with lambda = 0, calls that sample no direction, every
%   message with its exact text, refusals of arguments that cannot be read,
%   output counts and shapes, N-D arguments, ignored extra arguments,
%   truncated direction counts, the help text, and, when FOLDER is the release's shrinkage/
%   folder, its Contents.m (help shrinkage, and ver in MATLAB).
%   Prints one FAIL line per failed check. Without an output argument a
%   failed check raises an error at the end, so that a CI step fails.
%
%   Written in the language MATLAB and Octave share: runs unchanged in both.
%   Needs call_captured.m, which sits beside this file.

if nargin < 1 || ~ischar(folder) || exist(folder, 'dir') ~= 7
  error('run_function_tests:folder', 'run_function_tests: FOLDER must name an existing folder');
end
% A trailing separator would not match the names which() gives.
while numel(folder) > 1 && any(folder(end) == '/\')
  folder = folder(1:end-1);
end
addpath(folder);
rehash;
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
% The functions: the function lines of the tree's functions/list.txt.
names = regexp(fileread(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'functions', 'list.txt')), ...
               '(?m)^function\s+(\S+)', 'tokens');
names = [names{:}];
failures = 0;
checks = 0;

%% Each function is the MEX (or, in Octave, .oct) file in FOLDER
for i = 1:numel(names)
  where = which(names{i});
  expected = fullfile(folder, [names{i} '.' mexext]);
  if in_octave && exist(fullfile(folder, [names{i} '.oct']), 'file')
    expected = fullfile(folder, [names{i} '.oct']);
  end
  [failures, checks] = check(failures, checks, strcmp(where, expected), ...
                             sprintf('%s resolves to %s (got "%s")', names{i}, expected, where));
end

%% Worked values: fixed inputs, every output
X1 = [1+2i, -0.5+0.25i]; X2 = [0.5-1i, 2+1i]; X3 = [-2+0.5i, 0.75-1.5i]; X4 = [1-1i, -1+0.5i];
worked = {
  'shrink', {X1, X2, 0.5}, {
    [complex(0.7055725362422417, -1.5113218139227722), complex(-0.30913818406998267, -0.06335948035983438)]
    [complex(0.25260952611594228, 0.70557253510846407), complex(1.4628029838051513, -0.70859908898378621)]}
  'brevane', {X1, X2, X3, 0.5, 8}, {
    [complex(0.76179439740242927, -1.5181803127886964), complex(-0.13732491330516866, -0.030634653520737021)]
    [complex(0.39846538344921822, 0.89654711281197053), complex(1.5648818395539466, -0.79282103194648812)]
    [complex(-1.5295275548262284, -0.34412609594752741), complex(0.44185469325633736, 1.0485449534720694)]
    [complex(0.75585563738105954, 4.8986670343136165), complex(0.029879953340831378, -0.95664099290985838)]
    [complex(1.5938615337968729, -3.5861884512478821), complex(6.2595273582157862, 3.1712841277859525)]
    [complex(-3.8267882670762559, 2.5505586006312786), complex(1.1882391664638434, -3.1150002068954712)]
    27.769833872431008}
  'corbiel', {X1, X2, X3, 0.5, 0.5895, -0.2586, 8}, {
    [complex(0.56066587527313505, -1.5321660418432668), complex(-0.12518386222370553, 0.10334606111850331)]
    [complex(0.22447380455589327, 0.47966947504408225), complex(1.4750074912583899, -0.73953987980448721)]
    [complex(-1.42878858431568, -0.52812533555212493), complex(0.42312398197350615, 0.91283742436527682)]
    [complex(1.1128731482150624, 2.2151320293280894), complex(-0.26788103042880451, 0.014067671388330649)]
    [complex(0.76144438451795549, -1.6271013400409846), complex(5.0034175415820554, 2.508615603135981)]
    [complex(-2.2619435771264391, 0.51192472433887515), complex(0.66224253903211439, -1.3591153027368152)]}
  'tamzolt', {X1, X2, X3, X4, 0.5, 9}, {
    [complex(0.74334707765216956, -1.4861710218686157), complex(-0.281144918278325, -0.081847358753059388)]
    [complex(0.51810171931045146, 0.94336701657261191), complex(1.5113153083822857, -0.80483247882508135)]
    [complex(-1.5406716744398956, -0.54742154786297037), complex(0.52940373033450194, 1.1406778309976675)]
    [complex(0.87111214916824653, 0.62183571532039672), complex(-0.6413554937377639, -0.44171221514575731)]
    [complex(-0.50921979470204304, 5.1036298608382857), complex(0.1026487122779427, -1.6946981432538357)]
    [complex(4.0928917055814455, -5.8251432907897698), complex(6.5687463527635037, 4.8198537869348215)]
    [complex(-6.5452521580754501, 5.2792351852672201), complex(2.2056743351433754, -5.6365641013245273)]
    [complex(3.3242995707509539, -3.3408447896831697), complex(0.74653225673044576, 2.6004704130200151)]
    34.970754204662143
    0.039506172840945639}
};
for c = 1:size(worked, 1)
  [name, args, expected] = deal(worked{c, :});
  [got, printed, ok] = call_captured(str2func(name), numel(expected), args);
  [failures, checks] = check(failures, checks, ok && isempty(printed), sprintf('%s: the worked call runs silently', name));
  for j = 1:numel(expected)
    [failures, checks] = check(failures, checks, isClose(got{j}, expected{j}, 1e-11), ...
                               sprintf('%s: worked output %d', name, j));
  end
end

%% lambda = 0 gives back the conjugated inputs (enough directions)
% Fixed inputs from a formula: the same in every host, no random generator state touched.
grid = reshape(1:15, 5, 3);
Y = cell(1, 4);
for k = 1:4
  Y{k} = complex(2 * sin(0.7 * k * grid + k), 2 * cos(1.3 * k * grid - k));
end
scale = max(cellfun(@(y) max(abs(y(:))), Y));
reconstruct = {
  'shrink n=50',   @shrink,  2, {Y{1}, Y{2}, 0}, 1e-10
  'brevane n=5',   @brevane, 3, {Y{1}, Y{2}, Y{3}, 0, 5}, 3e-10
  'brevane n=100', @brevane, 3, {Y{1}, Y{2}, Y{3}, 0, 100}, 3e-10
  'tamzolt n=7',   @tamzolt, 4, {Y{1}, Y{2}, Y{3}, Y{4}, 0, 7}, 1e-9
};
for c = 1:size(reconstruct, 1)
  [label, f, count, args, tolerance] = deal(reconstruct{c, :});
  got = call_captured(f, count, args);
  for j = 1:count
    [failures, checks] = check(failures, checks, isCloseScaled(got{j}, conj(Y{j}), scale, tolerance), ...
                               sprintf('%s lambda=0: output %d is the conjugated input', label, j));
  end
end
% corbiel with its tuned weights reconstructs only approximately.
got = call_captured(@corbiel, 3, {Y{1}, Y{2}, Y{3}, 0, 0.5895, -0.2586, 8});
for j = 1:3
  [failures, checks] = check(failures, checks, isCloseScaled(got{j}, conj(Y{j}), scale, 2e-4), ...
                             sprintf('corbiel tuned weights lambda=0: output %d near the conjugated input', j));
end

%% No directions (n <= 0, NaN, outside the 32-bit range): components NaN, sums zero, J infinite
for n = [0, -3.2, NaN, 3e9]
  got = call_captured(@brevane, 7, {Y{1}, Y{2}, Y{3}, 0.5, n});
  [failures, checks] = check(failures, checks, allNaN(got(1:3)) && allZero(got(4:7)), ...
                             sprintf('brevane n=%g: Z NaN, P and T zero', n));
  got = call_captured(@corbiel, 6, {Y{1}, Y{2}, Y{3}, 0.5, 1, -0.5, n});
  [failures, checks] = check(failures, checks, allNaN(got(1:3)) && allZero(got(4:6)), ...
                             sprintf('corbiel n=%g: Z NaN, P zero', n));
  got = call_captured(@tamzolt, 10, {Y{1}, Y{2}, Y{3}, Y{4}, 0.5, n});
  [failures, checks] = check(failures, checks, allNaN(got(1:4)) && allZero(got(5:9)) && isequal(got{10}, Inf), ...
                             sprintf('tamzolt n=%g: Z NaN, P and T zero, J Inf', n));
end

%% Messages, refusals, outputs and arguments of each function
complex_message = 'Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)';
count_message = 'Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)';
% name, matrix arguments, valid scalars (lambda 0.5: single holds it exactly), outputs, matrix
% outputs, usage, help call line
functions = {
  'shrink',  2, {0.5},             2,  2, '[Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)', ...
             '[Z1, Z2] = shrink(A, B, lambda)'
  'brevane', 3, {0.5, 8},          7,  6, '[Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)', ...
             '[Z1, Z2, Z3, P1, P2, P3, T] = brevane(X1, X2, X3, lambda, n)'
  'corbiel', 3, {0.5, 1, -0.5, 8}, 6,  6, '[Z1,Z2,Z3,P1,P2,P3] = corbiel(X1cmplx,X2cmplx,X3cmplx,lambdascalar,ascalar,bscalar,nscalar)', ...
             '[Z1, Z2, Z3, P1, P2, P3] = corbiel(X1, X2, X3, lambda, a, b, n)'
  'tamzolt', 4, {0.5, 9},          10, 8, '[Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)', ...
             '[Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt(X1, X2, X3, X4, lambda, n)'
};
for i = 1:size(functions, 1)
  [name, matrices, scalars, outputs, matrix_outputs, usage, help_call] = deal(functions{i, :});
  f = str2func(name);
  X = Y(1:matrices);
  valid = [X, scalars];
  [full, printed, ok] = call_captured(f, outputs, valid);
  [failures, checks] = check(failures, checks, ok && isempty(printed), sprintf('%s: a valid call runs silently', name));

  % Every output: complex M-by-N matrices first, then real 1-by-1 doubles.
  shapes_ok = ok;
  for j = 1:outputs
    z = full{j};
    if j <= matrix_outputs
      shapes_ok = shapes_ok && isa(z, 'double') && isequal(size(z), size(X{1})) && ~issparse(z);
    else
      shapes_ok = shapes_ok && isa(z, 'double') && isequal(size(z), [1, 1]) && isreal(z);
    end
  end
  [failures, checks] = check(failures, checks, shapes_ok, sprintf('%s: outputs are %d M-by-N matrices and %d scalars', ...
                             name, matrix_outputs, outputs - matrix_outputs));

  % Failed checks print one message, exactly, and assign no output.
  invalid = @(k) sprintf('Invalid argument %d; expects %s', k, usage);
  failing = {
    'no argument',              {},                                       count_message
    'one argument',             valid(1),                                 count_message
    'real argument 1',          [{real(X{1})}, valid(2:end)],             complex_message
    'real argument 2',          [valid(1), {real(X{2})}, valid(3:end)],   complex_message
    'one argument short',       valid(1:end-1),                           count_message
    'complex single argument 1', [{single(X{1})}, valid(2:end)],          invalid(1)
    'sparse complex argument 2', [valid(1), {sparse(X{2})}, valid(3:end)], invalid(2)
    'smaller argument 2',       [valid(1), {X{2}(1:end-1, :)}, valid(3:end)], invalid(2)
    'transposed argument 2',    [valid(1), {X{2}.'}, valid(3:end)],       invalid(2)
    'empty lambda',             [X, {[]}, scalars(2:end)],                invalid(matrices + 1)
    'char lambda',              [X, {'a'}, scalars(2:end)],               invalid(matrices + 1)
  };
  if matrices >= 3
    failing(end+1, :) = {'real argument 3', [valid(1:2), {real(X{3})}, valid(4:end)], invalid(3)};
    failing(end+1, :) = {'int32 argument 3', [valid(1:2), {int32(3)}, valid(4:end)], invalid(3)};
  end
  for c = 1:size(failing, 1)
    [label, args, message] = deal(failing{c, :});
    for nout = [0, 1, outputs]
      [got, printed, ok, problem, assigned] = call_captured(f, nout, args);
      [failures, checks] = check(failures, checks, strcmp(printed, message), ...
                                 sprintf('%s, %s, nargout=%d: prints "%s" (got "%s")', name, label, nout, message, printed));
      [failures, checks] = check(failures, checks, ~any(assigned), ...
                                 sprintf('%s, %s, nargout=%d: no output assigned', name, label, nout));
      if nout >= 1
        [failures, checks] = check(failures, checks, ~ok && unassignedError(problem, in_octave), ...
                                   sprintf('%s, %s, nargout=%d: the host reports the unassigned output (got "%s")', ...
                                           name, label, nout, problem));
      end
    end
  end

  % Fewer outputs than the function fills: the first ones, the same values.
  for nout = [1, 2, outputs - 1]
    got = call_captured(f, nout, valid);
    [failures, checks] = check(failures, checks, isequal(got, full(1:nout)), ...
                               sprintf('%s, nargout=%d: the first outputs of the full call', name, nout));
  end
  % nargout = 0: output 1 becomes ans.
  clear ans;
  printed = evalc('f(valid{:});');
  [failures, checks] = check(failures, checks, isempty(printed) && exist('ans', 'var') == 1 && isequal(ans, full{1}), ...
                             sprintf('%s, nargout=0: ans is output 1', name));
  % More outputs than the function has: an error, nothing printed.
  [got, printed, ok] = call_captured(f, outputs + 1, valid);
  [failures, checks] = check(failures, checks, ~ok && isempty(printed), ...
                             sprintf('%s, nargout=%d: the host refuses the extra output', name, outputs + 1));

  % Extra arguments are ignored; scalars of other classes are read as doubles;
  % a matrix scalar argument is read by its first element.
  variants = {
    'extra arguments',    [valid, {'text', {}, struct()}]
    'single lambda',      [X, {single(scalars{1})}, scalars(2:end)]
    'matrix lambda',      [X, {[scalars{1}, 99; 7, 8]}, scalars(2:end)]
  };
  for c = 1:size(variants, 1)
    [got, printed, ok] = call_captured(f, outputs, variants{c, 2});
    [failures, checks] = check(failures, checks, ok && isempty(printed) && isequal(got, full), ...
                               sprintf('%s, %s: the same outputs', name, variants{c, 1}));
  end
  % Direction counts are truncated toward zero.
  if ~strcmp(name, 'shrink')
    a = call_captured(f, outputs, [valid(1:end-1), {7.9}]);
    b = call_captured(f, outputs, [valid(1:end-1), {7}]);
    [failures, checks] = check(failures, checks, isequal(a, b), sprintf('%s: n = 7.9 acts as n = 7', name));
  end
  % An empty argument 1 gives empty matrices of its size; scalars still come.
  E = repmat({complex(zeros(0, 4))}, 1, matrices);
  [got, printed, ok] = call_captured(f, outputs, [E, scalars]);
  [failures, checks] = check(failures, checks, ok && isempty(printed) && ...
                             all(cellfun(@(z) isequal(size(z), [0, 4]), got(1:matrix_outputs))) && ...
                             all(cellfun(@(z) isequal(size(z), [1, 1]), got(matrix_outputs+1:end))), ...
                             sprintf('%s, empty 0x4 arguments: empty outputs of that size', name));

  % An N-D argument 1 gives outputs of its dimensions, with the values of the
  % same call on the M-by-N matrices that fold its trailing dimensions; the
  % other matrix arguments are matched by rows and folded columns.
  nd = @(dims, k) complex(2 * sin(0.7 * k * reshape(1:prod(dims), dims) + k), ...
                          2 * cos(1.3 * k * reshape(1:prod(dims), dims) - k));
  fold = @(z) reshape(z, size(z, 1), []);
  for dims = {[5 3 2 2], [1 3 4], [3 1 4], [3 4 0]}
    W = arrayfun(@(k) nd(dims{1}, k), 1:matrices, 'UniformOutput', false);
    label = sprintf('%s, %s arguments', name, mat2str(dims{1}));
    [got, printed, ok] = call_captured(f, outputs, [W, scalars]);
    flat = call_captured(f, outputs, [cellfun(@(w) complex(fold(real(w)), fold(imag(w))), W, 'UniformOutput', false), scalars]);
    [failures, checks] = check(failures, checks, ok && isempty(printed), sprintf('%s: the call runs silently', label));
    same = ok;
    for j = 1:outputs
      if j <= matrix_outputs
        same = same && isequal(size(got{j}), dims{1});
      end
      same = same && isequal(reshape(got{j}, size(flat{j})), flat{j});
    end
    [failures, checks] = check(failures, checks, same, ...
                               sprintf('%s: outputs of argument 1''s dimensions, the values of the folded call', label));
  end
  W = arrayfun(@(k) nd([5 3 2 2], k), 1:matrices, 'UniformOutput', false);
  [got, printed, ok] = call_captured(f, outputs, [W(1), {fold(W{2})}, W(3:end), scalars]);
  [failures, checks] = check(failures, checks, ok && isempty(printed) && isequal(size(got{1}), [5 3 2 2]), ...
                             sprintf('%s: a 5x12 argument 2 goes with a 5x3x2x2 argument 1', name));
  [got, printed] = call_captured(f, outputs, [W(1), {nd([5 4 2], 2)}, W(3:end), scalars]);
  [failures, checks] = check(failures, checks, strcmp(printed, invalid(2)), ...
                             sprintf('%s: a 5x4x2 argument 2 with a 5x3x2x2 argument 1: "%s" (got "%s")', ...
                                     name, invalid(2), printed));

  % The help file beside the MEX file gives the call.
  text = evalc(['help ' name]);
  [failures, checks] = check(failures, checks, ~isempty(strfind(text, help_call)), ...
                             sprintf('%s: help shows "%s"', name, help_call));
end

%% Still alive after the refusals
got = call_captured(@shrink, 2, {X1, X2, 0.5});
[failures, checks] = check(failures, checks, isClose(got{1}, worked{1, 3}{1}, 1e-11), 'shrink after the refusals');

%% The release folder's Contents.m: help shrinkage lists the functions; ver reads its version (MATLAB)
[parent, base] = fileparts(folder); %#ok<ASGLU>
contents = fullfile(folder, 'Contents.m');
if strcmp(base, 'shrinkage') && exist(contents, 'file') == 2
  lines = regexp(fileread(contents), '\r?\n', 'split');
  found = regexp(lines{2}, '^% Version (\d+\.\d+\.\d+) \d\d-[A-Z][a-z][a-z]-\d\d\d\d$', 'tokens', 'once');
  [failures, checks] = check(failures, checks, strncmp(lines{1}, '% Shrinkage', 11) && ~isempty(found), ...
                             'Contents.m: a name line, then "% Version x.y.z dd-Mmm-yyyy"');
  text = evalc('help shrinkage');
  listed = true;
  for i = 1:numel(names)
    listed = listed && ~isempty(regexp(text, ['\n\s*' names{i} '\s+- '], 'once'));
  end
  [failures, checks] = check(failures, checks, listed, 'help shrinkage lists the four functions');
  if ~in_octave && ~isempty(found)
    v = ver('shrinkage');
    [failures, checks] = check(failures, checks, numel(v) == 1 && strcmp(v(1).Version, found{1}), ...
                               sprintf('ver shrinkage gives version %s', found{1}));
  end
end

fprintf('run_function_tests: %d checks, %d failed, on %s (%s)\n', checks, failures, folder, mexext);
if nargout == 0
  if failures > 0
    error('run_function_tests:failed', 'run_function_tests: %d of %d checks failed', failures, checks);
  end
  clear failures;
end
end

function [failures, checks] = check(failures, checks, condition, label)
% Counts one check; prints FAIL and its label when condition is not all true.
checks = checks + 1;
if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
  failures = failures + 1;
  fprintf('FAIL: %s\n', label);
end
end

function yes = unassignedError(problem, in_octave)
% The host's error for a requested output that a MEX file left unassigned.
if in_octave
  yes = ~isempty(strfind(problem, 'undefined'));
else
  yes = ~isempty(strfind(problem, 'not assigned'));
end
end

function yes = isClose(actual, expected, tolerance)
% Same size, and every element within tolerance times the largest expected magnitude.
yes = isequal(size(actual), size(expected)) && ...
      all(abs(actual(:) - expected(:)) <= tolerance * max(abs(expected(:))));
end

function yes = isCloseScaled(actual, expected, scale, tolerance)
% Same size, and every element within tolerance times scale.
yes = isequal(size(actual), size(expected)) && all(abs(actual(:) - expected(:)) <= tolerance * scale);
end

function yes = allNaN(values)
% Every real and imaginary part of every array is NaN.
yes = all(cellfun(@(z) all(isnan(real(z(:)))) && all(isnan(imag(z(:)))), values));
end

function yes = allZero(values)
% Every element of every array is zero.
yes = all(cellfun(@(z) all(z(:) == 0), values));
end
