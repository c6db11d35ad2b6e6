% Runs a fixed table of calls of the four functions in GNU Octave and writes their inputs (cases file) and results (results file) as IEEE hex, for the comparison with our Linux build.
%
% Environment: SHRINKAGE_DUMP_CASES and SHRINKAGE_DUMP_RESULTS name the two
% files. The cases file is what the Linux side replays: per case a "case"
% line, a "call" line (function, nargout, nargin) and one "arg" line per
% argument. Results hold per case the printed text and every requested
% output, in the form that octave_linux_dump writes too.
1;

function write_array(fid, prefix, x)
% "<prefix> c M N re... im..." or "<prefix> r M N re..." (parts in storage order).
if iscomplex(x)
  fprintf(fid, '%s c %d %d', prefix, rows(x), columns(x));
  parts = {real(x), imag(x)};
else
  fprintf(fid, '%s r %d %d', prefix, rows(x), columns(x));
  parts = {x};
end
for p = 1:numel(parts)
  if ~isempty(parts{p})
    fprintf(fid, ' %s', reshape([num2hex(parts{p}(:)), repmat(' ', numel(parts{p}), 1)]', 1, [])(1:end-1));
  end
end
fprintf(fid, '\n');
end

addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), fullfile(getenv('SHRINKAGE_OCTAVE_TEST_DIR'), '..', 'matlab'));
setup_test();
rand('state', 2024);
randc = @(m, n) complex(rand(m, n) - 0.5, rand(m, n) - 0.5) * 4;

% Special values in real and imaginary parts, zero elements and subnormals.
specials = [0, -0, NaN, Inf, -Inf, 1e300, 1e-310, -4.9e-324, 1, -2.5, 1e-160, 3];
S = complex(specials, fliplr(specials));
S = [S; complex(zeros(1, 12)); complex(circshift(specials, 3), specials)];
Sb = complex(circshift(specials, 5), circshift(specials, 1)); Sb = [Sb; 1i * Sb; complex(ones(1, 12))];

cases = {};

sizes = {[1, 1], [1, 3], [5, 7], [37, 41]};
for s = 1:numel(sizes)
  m = sizes{s}(1); n = sizes{s}(2);
  X = arrayfun(@(k) randc(m, n), 1:4, 'UniformOutput', false);
  tag = sprintf('%dx%d', m, n);
  if m * n > 100
    % Many elements (the vector paths and their tails): a few settings.
    lambdas = [0, 0.3, 1.7];
    counts = [16, 17];
  else
    lambdas = [0, 0.3, 1.7, 1e6, -0.5, NaN, Inf];
    counts = [-3.2, 0, 1, 2, 3, 4, 5, 6, 7.9, 16, 101, NaN, 3e9];
  end
  for lambda = lambdas
    cases(end+1, :) = {sprintf('shrink %s lambda=%g', tag, lambda), 'shrink', 2, {X{1}, X{2}, lambda}};
    for count = counts
      cases(end+1, :) = {sprintf('brevane %s lambda=%g n=%g', tag, lambda, count), 'brevane', 7, {X{1:3}, lambda, count}};
      cases(end+1, :) = {sprintf('corbiel %s lambda=%g n=%g', tag, lambda, count), 'corbiel', 6, {X{1:3}, lambda, 1, -0.5, count}};
      cases(end+1, :) = {sprintf('tamzolt %s lambda=%g n=%g', tag, lambda, count), 'tamzolt', 10, {X{1:4}, lambda, count}};
    end
  end
end

% corbiel's weights, including the tuned pair, equal and zero weights.
X = arrayfun(@(k) randc(4, 6), 1:4, 'UniformOutput', false);
weights = [1, -0.5; 0.5895, -0.2586; 0.7, 0.7; 0, 0; 1, 0; -2, 3e5; NaN, 1];
for w = 1:rows(weights)
  for lambda = [0, 0.3, -1]
    cases(end+1, :) = {sprintf('corbiel weights a=%g b=%g lambda=%g', weights(w, 1), weights(w, 2), lambda), 'corbiel', 6, ...
                       {X{1:3}, lambda, weights(w, 1), weights(w, 2), 8}};
  end
end

% Special values.
for lambda = [0, 0.3, -0.5]
  cases(end+1, :) = {sprintf('shrink specials lambda=%g', lambda), 'shrink', 2, {S, Sb, lambda}};
  for count = [1, 2, 8]
    cases(end+1, :) = {sprintf('brevane specials lambda=%g n=%d', lambda, count), 'brevane', 7, {S, Sb, fliplr(S), lambda, count}};
    cases(end+1, :) = {sprintf('corbiel specials lambda=%g n=%d', lambda, count), 'corbiel', 6, {S, Sb, fliplr(S), lambda, 1, -0.5, count}};
    cases(end+1, :) = {sprintf('tamzolt specials lambda=%g n=%d', lambda, count), 'tamzolt', 10, {S, Sb, fliplr(S), flipud(Sb), lambda, count}};
  end
end

% The worked elements.
cases(end+1, :) = {'shrink worked lambda=0', 'shrink', 2, {1 + 2i, 3 - 1i, 0}};
cases(end+1, :) = {'shrink worked lambda=1', 'shrink', 2, {1 + 2i, 3 - 1i, 1}};
cases(end+1, :) = {'corbiel worked lambda=0', 'corbiel', 6, {1 + 2i, 0.5 - 1i, -2 + 0.5i, 0, 1, -0.5, 8}};
cases(end+1, :) = {'corbiel worked lambda=1', 'corbiel', 6, {1 + 2i, 0.5 - 1i, -2 + 0.5i, 1, 1, -0.5, 8}};

% Fewer outputs, extra arguments, empty matrices.
X = arrayfun(@(k) randc(3, 5), 1:4, 'UniformOutput', false);
cases(end+1, :) = {'shrink nargout=1', 'shrink', 1, {X{1:2}, 0.2}};
cases(end+1, :) = {'brevane nargout=3', 'brevane', 3, {X{1:3}, 0.2, 9}};
cases(end+1, :) = {'corbiel nargout=1', 'corbiel', 1, {X{1:3}, 0.2, 1, 0, 9}};
cases(end+1, :) = {'tamzolt nargout=9', 'tamzolt', 9, {X{1:4}, 0.2, 9}};
cases(end+1, :) = {'shrink extra arguments', 'shrink', 2, {X{1:2}, 0.2, 5, X{3}}};
cases(end+1, :) = {'brevane extra arguments', 'brevane', 7, {X{1:3}, 0.2, 9, 1, 2, 3}};
cases(end+1, :) = {'corbiel extra arguments', 'corbiel', 6, {X{1:3}, 0.2, 1, 0, 9, X{4}}};
cases(end+1, :) = {'tamzolt extra arguments', 'tamzolt', 10, {X{1:4}, 0.2, 9, real(X{1})}};
for sz = {[0, 0], [0, 4], [3, 0]}
  E = complex(zeros(sz{1}));
  tag = mat2str(sz{1});
  cases(end+1, :) = {['shrink empty ' tag], 'shrink', 2, {E, E, 0.2}};
  cases(end+1, :) = {['brevane empty ' tag], 'brevane', 7, {E, E, E, 0.2, 9}};
  cases(end+1, :) = {['corbiel empty ' tag], 'corbiel', 6, {E, E, E, 0.2, 1, 0, 9}};
  cases(end+1, :) = {['tamzolt empty ' tag], 'tamzolt', 10, {E, E, E, E, 0.2, 9}};
end

% Refusals with their messages (double arguments only: the Linux side
% replays double arrays).
cases(end+1, :) = {'shrink real argument 1', 'shrink', 2, {real(X{1}), X{2}, 0.2}};
cases(end+1, :) = {'brevane real argument 2, too few', 'brevane', 7, {X{1}, real(X{2})}};
cases(end+1, :) = {'corbiel too few', 'corbiel', 6, {X{1:3}, 0.2, 1, 0}};
cases(end+1, :) = {'tamzolt one argument', 'tamzolt', 1, {X{1}}};
cases(end+1, :) = {'brevane real argument 3', 'brevane', 7, {X{1:2}, real(X{3}), 0.2, 9}};
cases(end+1, :) = {'tamzolt real argument 4', 'tamzolt', 10, {X{1:3}, real(X{4}), 0.2, 9}};
cases(end+1, :) = {'brevane transposed argument 3', 'brevane', 7, {X{1:2}, X{3}.', 0.2, 9}};
cases(end+1, :) = {'corbiel smaller argument 2', 'corbiel', 6, {X{1}, X{2}(1:2, :), X{3}, 0.2, 1, 0, 9}};
cases(end+1, :) = {'shrink empty lambda', 'shrink', 2, {X{1:2}, []}};
cases(end+1, :) = {'tamzolt empty n', 'tamzolt', 10, {X{1:4}, 0.2, zeros(0, 1)}};

cases_file = fopen(getenv('SHRINKAGE_DUMP_CASES'), 'w');
results_file = fopen(getenv('SHRINKAGE_DUMP_RESULTS'), 'w');
for c = 1:rows(cases)
  [label, name, nout, args] = cases{c, :};
  fprintf(cases_file, 'case %s\ncall %s %d %d\n', label, name, nout, numel(args));
  for a = 1:numel(args)
    write_array(cases_file, 'arg', args{a});
  end
  [outputs, printed, ~, ~, assigned] = call_captured(str2func(name), nout, args);
  fprintf(results_file, 'case %s\nprinted %s\n', label, printed);
  for j = 1:nout
    if ~assigned(j)
      fprintf(results_file, 'out %d none\n', j);
    else
      write_array(results_file, sprintf('out %d', j), outputs{j});
    end
  end
end
fclose(cases_file);
fclose(results_file);
printf('dump_cases: %d calls written\n', rows(cases));
