% Worked example: denoise a complex MR slice with first-degree (shrink) and second-degree (brevane) directional shrinkage.
%
% results = denoise_mr()       runs the whole example: one axial slice of the
%                              T1 template ch2.nii.gz, PSNR and timings
%                              printed, picture written to build/demo/.
% results = denoise_mr(opts)   the same with some settings changed; opts is a
%                              struct with any of the fields below.
%
% Settings (field: default):
%   file:    '/usr/share/mricron/templates/ch2.nii.gz' (Debian's mricron-data);
%            when the file is missing a synthetic phantom is used instead,
%            with a printed note
%   slice:   90, the axial slice (third NIfTI index) to take
%   crop:    [], the whole slice; [rows cols] takes a centred crop that size
%   sigma:   0.07, standard deviation of the noise in each of the real and
%            imaginary parts, relative to the peak magnitude 1 of the clean slice
%   seed:    1, seed of the noise generator (Octave and MATLAB draw different
%            noise from the same seed; each is repeatable)
%   png:     build/demo/denoise_mr.png under the repository: the four
%            magnitudes side by side, each titled with its PSNR; '' writes none
%   verbose: true, print the figures
%   first:   struct(lambda, beta, iterations) of the first-degree scheme
%   second:  struct(lambda, beta, iterations, directions) of the second-degree one
%
% results has fields source, psnr (noisy, first, second, in dB), seconds
% (first, second) and images (clean, noisy, first, second, complex).
%
% Needs the MEX files shrink and brevane on the path; when they are not, the
% example looks in build/octave of the repository (made by `make octave`).
%
% The model. The clean image u is complex (magnitude and a smooth phase); the
% data f = u + noise. Both variants compute an approximate minimiser of
%
%     1/2 * ||u - f||^2  +  lambda * mean over directions theta of ||D_theta u||_1
%
% where D_theta u is the first directional derivative cos*ux + sin*uy (first
% degree) or the second one cos^2*uxx + 2*cos*sin*uxy + sin^2*uyy (second
% degree), by an alternating-direction (split Bregman) scheme: the derivatives
% get their own variable d, tied to those of u by a quadratic penalty of weight
% beta; u is then found by one linear solve per iteration (by FFT, the
% boundaries being periodic) and d by the shrinkage function, which soft-
% thresholds every directional response by lambda / beta.
function results = denoise_mr(opts)
  if nargin < 1
    opts = struct();
  end
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  opts = with_defaults(opts, root);
  ensure_mex(root, 'denoise_mr');
  say = @(varargin) say_if(opts.verbose, varargin{:});

  % --- The clean slice: magnitude from the scan, scaled to peak 1 -----------
  [mag, source] = load_slice(opts);
  mag = mag / max(mag(:));
  say('image: %s, %d x %d\n', source, size(mag, 1), size(mag, 2));

  % MR images are complex: the scanner's field and coil give them a phase
  % that varies slowly over the image. Give the slice such a phase, so that
  % the denoising works on a complex field as it would on real data.
  [rows, cols] = size(mag);
  [x, y] = meshgrid(linspace(-1, 1, cols), linspace(-1, 1, rows));
  phase = pi * (0.35 * x - 0.25 * y + 0.4 * (x .^ 2 + 0.5 * y .^ 2));
  clean = mag .* exp(1i * phase);

  % --- Noise: complex Gaussian, sigma in each part, fixed seed -------------
  seed_noise(opts.seed);
  noise = opts.sigma * (randn(rows, cols) + 1i * randn(rows, cols));
  noisy = clean + noise;
  say('noise: complex Gaussian, sigma %.3g per part (peak 1), seed %d\n', opts.sigma, opts.seed);

  % --- The two variants -----------------------------------------------------
  p = opts.first;
  t0 = tic;
  first = denoise_first_degree(noisy, p.lambda, p.beta, p.iterations);
  seconds_first = toc(t0);

  p = opts.second;
  t0 = tic;
  second = denoise_second_degree(noisy, p.lambda, p.beta, p.iterations, p.directions);
  seconds_second = toc(t0);

  results.source = source;
  results.psnr.noisy = psnr_db(noisy, clean);
  results.psnr.first = psnr_db(first, clean);
  results.psnr.second = psnr_db(second, clean);
  results.seconds.first = seconds_first;
  results.seconds.second = seconds_second;
  results.images = struct('clean', clean, 'noisy', noisy, 'first', first, 'second', second);

  say('\n%-34s %10s %10s\n', 'image', 'PSNR (dB)', 'time (s)');
  say('%-34s %10.2f %10s\n', 'noisy', results.psnr.noisy, '-');
  say('%-34s %10.2f %10.2f\n', sprintf('first degree (shrink, %d it.)', opts.first.iterations), ...
      results.psnr.first, seconds_first);
  say('%-34s %10.2f %10.2f\n', sprintf('second degree (brevane, %d it.)', opts.second.iterations), ...
      results.psnr.second, seconds_second);

  if ~isempty(opts.png)
    psnr = @(db) sprintf('PSNR %.2f dB', db);
    labels = {{'clean', 'reference'}, {'noisy', psnr(results.psnr.noisy)}, ...
              {'first degree (shrink)', psnr(results.psnr.first)}, ...
              {'second degree (brevane)', psnr(results.psnr.second)}};
    write_panel(opts.png, {clean, noisy, first, second}, labels);
    say('\npicture (magnitudes: clean | noisy | first degree | second degree, each titled with its PSNR):\n  %s\n', opts.png);
  end
end

% =========================================================================
% Finite differences with periodic boundaries. x runs along the columns,
% y along the rows; the image wraps around at its edges, which is what lets
% the linear solve below work by FFT.
% =========================================================================
function v = dx(u)   % forward difference along x: u(x+1) - u(x)
  v = u(:, [2:end 1]) - u;
end

function v = dy(u)   % forward difference along y: u(y+1) - u(y)
  v = u([2:end 1], :) - u;
end

function v = dxx(u)  % central second difference along x
  v = u(:, [2:end 1]) - 2 * u + u(:, [end 1:end-1]);
end

function v = dyy(u)  % central second difference along y
  v = u([2:end 1], :) - 2 * u + u([end 1:end-1], :);
end

function v = dxy(u)  % mixed difference: forward along y, then along x
  v = dx(dy(u));
end

% Transfer function of a periodic difference operator: the FFT of its
% response to a unit impulse. Applying the operator is multiplying by it in
% the Fourier domain, and applying its adjoint is multiplying by its conjugate.
function k = transfer(op, rows, cols)
  impulse = zeros(rows, cols);
  impulse(1, 1) = 1;
  k = fft2(op(impulse));
end

% Metric of the penalty: the mean over the directions of v * v.', where v
% holds the weights that turn the derivative components into the directional
% response. With it, the penalty on a mismatch e of the components is the mean
% squared mismatch of the directional responses, mean_k |v_k . e|^2 = e' W e,
% which is the sense in which the shrinkage functions fit their components.
function W = direction_metric(weights, n)
  W = zeros(numel(weights(0)));
  for k = 0:n-1
    v = weights(2 * pi * k / n);
    W = W + v(:) * v(:).';
  end
  W = W / n;
end

% The u-step, the same for both variants: minimise over u
%     1/2 ||u - f||^2 + beta/2 * sum_ij W(i,j) * <D_i u - w_i, D_j u - w_j>
% with w_j = d_j - b_j. Its normal equation is diagonal in the Fourier
% domain, one scalar equation per frequency:
%     (1 + beta * sum_ij W(i,j) conj(K_i) K_j) .* fft2(u)
%         = fft2(f) + beta * sum_ij W(i,j) conj(K_i) .* fft2(w_j)
% where K_i is the transfer function of the operator D_i.
function u = solve_u(fhat, K, W, beta, w)
  m = numel(K);
  lhs = ones(size(fhat));
  rhs = fhat;
  for i = 1:m
    for j = 1:m
      if W(i, j) ~= 0
        lhs = lhs + beta * W(i, j) * conj(K{i}) .* K{j};
        rhs = rhs + beta * W(i, j) * conj(K{i}) .* fft2(w{j});
      end
    end
  end
  u = ifft2(rhs ./ lhs);
end

% =========================================================================
% First degree: shrink on the gradient (ux, uy), 50 directions.
% =========================================================================
function u = denoise_first_degree(f, lambda, beta, iterations)
  [rows, cols] = size(f);
  K = {transfer(@dx, rows, cols), transfer(@dy, rows, cols)};
  % The response along theta is cos(theta) * ux + sin(theta) * uy; over 50
  % equally spaced directions the metric is I/2.
  W = direction_metric(@(t) [cos(t), sin(t)], 50);
  fhat = fft2(f);

  u = f;
  d1 = dx(u);  d2 = dy(u);       % the split variable: d = (ux, uy)
  b1 = zeros(rows, cols);  b2 = b1;  % scaled multipliers (Bregman variables)
  for it = 1:iterations
    % u-step: a linear solve, exact by FFT.
    u = solve_u(fhat, K, W, beta, {d1 - b1, d2 - b2});

    % d-step: shrink soft-thresholds the directional responses of
    % (ux + b1, uy + b2) by lambda / beta and fits new components to them.
    % The inputs must be complex arrays (complex() keeps them complex even
    % where every imaginary part happens to be zero), and shrink returns the
    % complex CONJUGATES of the components, so conjugate them back.
    a1 = dx(u) + b1;
    a2 = dy(u) + b2;
    [z1, z2] = shrink(complex(real(a1), imag(a1)), complex(real(a2), imag(a2)), lambda / beta);
    d1 = conj(z1);
    d2 = conj(z2);

    % Multiplier update: accumulate what d still misses of the derivatives.
    b1 = a1 - d1;
    b2 = a2 - d2;
  end
end

% =========================================================================
% Second degree: brevane on the second derivatives (uxx, uxy, uyy).
% =========================================================================
function u = denoise_second_degree(f, lambda, beta, iterations, directions)
  [rows, cols] = size(f);
  K = {transfer(@dxx, rows, cols), transfer(@dxy, rows, cols), transfer(@dyy, rows, cols)};
  % The second derivative along theta is
  %   cos^2 * uxx + 2 cos sin * uxy + sin^2 * uyy;
  % its metric is [3 0 1; 0 4 0; 1 0 3] / 8 for 3 or 5 and more directions.
  W = direction_metric(@(t) [cos(t)^2, 2 * cos(t) * sin(t), sin(t)^2], directions);
  fhat = fft2(f);

  u = f;
  d1 = dxx(u);  d2 = dxy(u);  d3 = dyy(u);  % the split variable
  b1 = zeros(rows, cols);  b2 = b1;  b3 = b1;
  for it = 1:iterations
    u = solve_u(fhat, K, W, beta, {d1 - b1, d2 - b2, d3 - b3});

    % d-step: brevane shrinks the second directional derivatives of
    % (uxx + b1, uxy + b2, uyy + b3) along `directions` directions by
    % lambda / beta. Its first three outputs are the CONJUGATES of the new
    % components; the other four (raw sums, magnitude sum) are not needed.
    a1 = dxx(u) + b1;
    a2 = dxy(u) + b2;
    a3 = dyy(u) + b3;
    [z1, z2, z3] = brevane(complex(real(a1), imag(a1)), complex(real(a2), imag(a2)), ...
                           complex(real(a3), imag(a3)), lambda / beta, directions);
    d1 = conj(z1);
    d2 = conj(z2);
    d3 = conj(z3);

    b1 = a1 - d1;
    b2 = a2 - d2;
    b3 = a3 - d3;
  end
end

% =========================================================================
% Helpers: settings, data, noise, figures of merit, picture.
% =========================================================================
function opts = with_defaults(opts, root)
  defaults.file = '/usr/share/mricron/templates/ch2.nii.gz';
  defaults.slice = 90;
  defaults.crop = [];
  defaults.sigma = 0.07;
  defaults.seed = 1;
  defaults.png = fullfile(root, 'build', 'demo', 'denoise_mr.png');
  defaults.verbose = true;
  defaults.first = struct('lambda', 0.12, 'beta', 1, 'iterations', 30);
  defaults.second = struct('lambda', 0.08, 'beta', 1, 'iterations', 30, 'directions', 16);
  opts = merge_defaults(opts, defaults);
end

function [mag, source] = load_slice(opts)
  if exist(opts.file, 'file')
    vol = read_nifti1(opts.file);
    % NIfTI's first two axes are x (left to right) and y (back to front);
    % rotate so that the front of the head is at the top of the picture.
    mag = rot90(vol(:, :, opts.slice));
    [~, name, ext] = fileparts(opts.file);
    source = sprintf('%s%s, axial slice %d', name, ext, opts.slice);
  else
    if opts.verbose
      fprintf('note: %s not found (Debian package mricron-data); using a synthetic phantom\n', opts.file);
    end
    mag = phantom_slice(217, 181);
    source = 'synthetic phantom';
  end
  if ~isempty(opts.crop)
    [rows, cols] = size(mag);
    r0 = floor((rows - opts.crop(1)) / 2);
    c0 = floor((cols - opts.crop(2)) / 2);
    mag = mag(r0 + (1:opts.crop(1)), c0 + (1:opts.crop(2)));
    source = sprintf('%s, centred crop', source);
  end
end

% A head-like phantom: nested ellipses of different intensities, with a few
% small inner structures and a smooth intensity ramp.
function mag = phantom_slice(rows, cols)
  [x, y] = meshgrid(linspace(-1, 1, cols), linspace(-1, 1, rows));
  inside = @(cx, cy, ax, ay) ((x - cx) / ax) .^ 2 + ((y - cy) / ay) .^ 2 <= 1;
  mag = zeros(rows, cols);
  mag(inside(0, 0, 0.85, 0.92)) = 1.0;     % skull
  mag(inside(0, 0, 0.78, 0.85)) = 0.55;    % brain
  mag(inside(-0.15, -0.05, 0.08, 0.25)) = 0.2;  % ventricles
  mag(inside(0.15, -0.05, 0.08, 0.25)) = 0.2;
  mag(inside(0, 0.5, 0.2, 0.1)) = 0.8;
  mag(inside(-0.4, 0.3, 0.06, 0.06)) = 0.9;
  mag(inside(0.4, 0.3, 0.04, 0.04)) = 0.9;
  mag = mag .* (1 + 0.15 * y) .* (mag > 0);
end

% PSNR of a complex image against the clean one, peak magnitude 1.

% Magnitudes side by side, grey levels 0 to 1 (clipped), doubled in size,
% with a thin white gap between the images, each under its labels (a cell
% of lines: the title and the PSNR).
function write_panel(path, images, labels)
  gap = 4;
  panel = ones(0, 0);
  for i = 1:numel(images)
    m = min(abs(images{i}), 1);
    m = kron(m, ones(2));
    column = [label_strip(labels{i}, size(m, 2)); m];
    if i > 1
      panel = [panel, ones(size(column, 1), gap)]; %#ok<AGROW>
    end
    panel = [panel, column]; %#ok<AGROW>
  end
  folder = fileparts(path);
  if ~isempty(folder) && ~exist(folder, 'dir')
    mkdir(folder);
  end
  imwrite(uint8(round(255 * panel)), path);
end
