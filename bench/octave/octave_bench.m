% Times each function (native or MEX, from the folder given) against its vectorised Octave form in this one Octave process, at 512x512 with n = 50.
%
% Usage (from scripts/bench.sh): octave_bench(folder). Prints one line per
% function: MEX time, vectorised time, their ratio, and the largest
% difference of Z1 relative to its largest magnitude (the vectorised form
% follows another operation order, so only a small difference is expected).
function octave_bench(folder)
  addpath(folder);
  addpath(fileparts(mfilename('fullpath')));
  side = 512;
  n = 50;
  lambda = 1.0;
  randn('seed', 1);
  X = cell(1, 4);
  for j = 1:4
    X{j} = complex(randn(side), randn(side));
  end
  fprintf('octave: %dx%d, n = %d (shrink: 50), lambda = %g, best of 3 runs\n', side, side, n, lambda);
  fprintf('%-8s %12s %16s %8s %12s\n', 'function', 'call s', 'vectorised s', 'ratio', 'max rel diff');
  cases = {
    'shrink',  @() shrink(X{1}, X{2}, lambda),                      @() shrink_vectorised(X{1}, X{2}, lambda);
    'brevane', @() brevane(X{1}, X{2}, X{3}, lambda, n),            @() brevane_vectorised(X{1}, X{2}, X{3}, lambda, n);
    'corbiel', @() corbiel(X{1}, X{2}, X{3}, lambda, 1, -0.5, n),   @() corbiel_vectorised(X{1}, X{2}, X{3}, lambda, 1, -0.5, n);
    'tamzolt', @() tamzolt(X{1}, X{2}, X{3}, X{4}, lambda, n),      @() tamzolt_vectorised(X{1}, X{2}, X{3}, X{4}, lambda, n);
  };
  for i = 1:rows(cases)
    [tm, zm] = best_time(cases{i, 2});
    [tv, zv] = best_time(cases{i, 3});
    diff = max(abs(zm(:) - zv(:))) / max(abs(zv(:)));
    fprintf('%-8s %12.4f %16.4f %7.1fx %12.2g\n', cases{i, 1}, tm, tv, tv / tm, diff);
  end
end

function [best, z] = best_time(f)
  best = Inf;
  for run = 1:3
    tic;
    z = f();
    best = min(best, toc);
  end
end
