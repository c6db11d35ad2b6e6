% Worked example: denoise a whole complex MR volume, slice by slice, with one shrink or brevane call per iteration for all slices.
%
% results = denoise_volume()       runs the whole example: the T1 template
%                                  ch2.nii.gz (181 x 217 x 181), PSNR and
%                                  timings printed, picture written to
%                                  build/demo/.
% results = denoise_volume(opts)   the same with some settings changed; opts
%                                  is a struct with any of the fields below.
%
% Settings (field: default):
%   file:    '/usr/share/mricron/templates/ch2.nii.gz' (Debian's mricron-data);
%            when the file is missing a synthetic phantom is used instead,
%            with a printed note
%   crop:    [], the whole volume; [rows cols slices] takes a centred
%            subvolume that size (rows and columns of the axial slices)
%   sigma:   0.07, standard deviation of the noise in each of the real and
%            imaginary parts, relative to the peak magnitude 1 of the volume
%   seed:    1, seed of the noise generator (Octave and MATLAB draw different
%            noise from the same seed; each is repeatable)
%   png:     build/demo/denoise_volume.png under the repository: the planes
%            of the four volumes, each row titled with its PSNR; '' writes none
%   zoom:    2, each voxel drawn as zoom x zoom pixels in the picture
%   verbose: true, print the figures
%   compare: true, time one shrinkage step of each function as one call per
%            slice against one call for the stack (best of 3 runs each), and
%            compare their bits
%   first:   struct(lambda, beta, iterations) of the first-degree scheme
%   second:  struct(lambda, beta, iterations, directions) of the second-degree one
%
% results has fields source, size, psnr (noisy, first, second, in dB),
% seconds (first, second: the denoising; shrink_slices, shrink_stack,
% brevane_slices, brevane_stack: one shrinkage step), same_bits (shrink,
% brevane: true when the per-slice calls and the stack call agree bit for
% bit; empty without compare) and images (clean, noisy, first, second,
% complex, rows x cols x slices).
%
% Needs the MEX files shrink and brevane on the path; when they are not, the
% example looks in build/octave of the repository (made by `make octave`).
%
% The model is that of denoise_mr, applied to every axial slice on its own:
% each slice u_k of the volume approximately minimises
%
%     1/2 * ||u_k - f_k||^2  +  lambda * mean over directions of ||D_theta u_k||_1
%
% by the same split Bregman scheme, with the first (shrink) or second
% (brevane) directional derivatives within the slice. The slices are
% independent, so each iteration treats the whole stack at once: the linear
% step is one 2-D FFT solve per slice (fft2 of a rows x cols x slices array
% transforms each slice), and the shrinkage step is ONE call of shrink or
% brevane with the rows x cols x slices derivative components. The shrinkage
% is per element, so one call for the stack gives the same bits as one call
% per slice, and spreads the whole stack over the threads in one go.
function results = denoise_volume(opts)
  if nargin < 1
    opts = struct();
  end
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  opts = with_defaults(opts, root);
  ensure_mex(root, 'denoise_volume');
  say = @(varargin) say_if(opts.verbose, varargin{:});

  % --- The clean volume: magnitude from the scan, scaled to peak 1 ---------
  [mag, source] = load_volume(opts);
  mag = mag / max(mag(:));
  [rows, cols, slices] = size(mag);
  say('volume: %s, %d x %d x %d (axial slices of %d x %d)\n', source, rows, cols, slices, rows, cols);

  % A smooth phase over the volume, as an MR scanner's field and coils give:
  % in each slice that of denoise_mr (x along the columns, y along the
  % rows), plus a slow change from slice to slice.
  [y, x, z] = ndgrid(linspace(-1, 1, rows), linspace(-1, 1, cols), linspace(-1, 1, slices));
  phase = pi * (0.35 * x - 0.25 * y + 0.4 * (x .^ 2 + 0.5 * y .^ 2) + 0.15 * z + 0.12 * z .^ 2);
  clear x y z
  clean = mag .* exp(1i * phase);
  clear mag phase

  % --- Noise: complex Gaussian, sigma in each part, fixed seed -------------
  seed_noise(opts.seed);
  noisy = clean + opts.sigma * complex(randn(rows, cols, slices), randn(rows, cols, slices));
  say('noise: complex Gaussian, sigma %.3g per part (peak 1), seed %d\n', opts.sigma, opts.seed);

  % --- One shrinkage step: per slice against the whole stack ---------------
  results.same_bits = struct('shrink', [], 'brevane', []);
  if opts.compare
    [results.seconds, results.same_bits] = compare_calls(noisy, opts);
  else
    results.seconds = struct();
  end

  % --- The two variants -----------------------------------------------------
  p = opts.first;
  t0 = tic;
  first = denoise_first_degree(noisy, p.lambda, p.beta, p.iterations);
  results.seconds.first = toc(t0);

  p = opts.second;
  t0 = tic;
  second = denoise_second_degree(noisy, p.lambda, p.beta, p.iterations, p.directions);
  results.seconds.second = toc(t0);

  results.source = source;
  results.size = [rows, cols, slices];
  results.psnr.noisy = psnr_db(noisy, clean);
  results.psnr.first = psnr_db(first, clean);
  results.psnr.second = psnr_db(second, clean);
  results.images = struct('clean', clean, 'noisy', noisy, 'first', first, 'second', second);

  if opts.compare
    say('\none shrinkage step, %d slices of %d x %d (best of 3 runs):\n', slices, rows, cols);
    say('%-40s %10s %10s %10s\n', 'call', 'per slice', 'stack', 'same bits');
    say('%-40s %8.3f s %8.3f s %10s\n', 'shrink', results.seconds.shrink_slices, ...
        results.seconds.shrink_stack, yes_no(results.same_bits.shrink));
    say('%-40s %8.3f s %8.3f s %10s\n', sprintf('brevane, %d directions, every output', opts.second.directions), ...
        results.seconds.brevane_slices, results.seconds.brevane_stack, yes_no(results.same_bits.brevane));
  end

  say('\n%-40s %10s %10s\n', 'volume', 'PSNR (dB)', 'time (s)');
  say('%-40s %10.2f %10s\n', 'noisy', results.psnr.noisy, '-');
  say('%-40s %10.2f %10.2f\n', sprintf('first degree (shrink, %d it.)', opts.first.iterations), ...
      results.psnr.first, results.seconds.first);
  say('%-40s %10.2f %10.2f\n', sprintf('second degree (brevane, %d it.)', opts.second.iterations), ...
      results.psnr.second, results.seconds.second);
  say('%-40s %10s %10.2f\n', 'both degrees', '', results.seconds.first + results.seconds.second);

  if ~isempty(opts.png)
    psnr = @(db) sprintf('PSNR %.2f dB', db);
    titles = {'clean (reference)', ['noisy, ' psnr(results.psnr.noisy)], ...
              sprintf('first degree (shrink, %d it.), %s', opts.first.iterations, psnr(results.psnr.first)), ...
              sprintf('second degree (brevane, %d it.), %s', opts.second.iterations, psnr(results.psnr.second))};
    write_planes(opts.png, {clean, noisy, first, second}, titles, opts.zoom);
    say('\npicture (columns: axial, coronal, sagittal planes through the centre;\n');
    say('         rows: clean, noisy, first degree, second degree, each titled with its PSNR;\n');
    say('         magnitudes):\n  %s\n', opts.png);
  end
end

% =========================================================================
% Finite differences within each slice, periodic boundaries; x runs along
% the columns (dimension 2), y along the rows (dimension 1), and slices
% (dimension 3) never mix. Each operator comes with its adjoint, which the
% linear step applies to the split variables.
% =========================================================================
function v = dx(u)    % forward difference along x: u(x+1) - u(x)
  v = u(:, [2:end 1], :) - u;
end

function v = dxt(u)   % its adjoint: u(x-1) - u(x)
  v = u(:, [end 1:end-1], :) - u;
end

function v = dy(u)    % forward difference along y: u(y+1) - u(y)
  v = u([2:end 1], :, :) - u;
end

function v = dyt(u)   % its adjoint: u(y-1) - u(y)
  v = u([end 1:end-1], :, :) - u;
end

function v = dxx(u)   % central second difference along x (its own adjoint)
  v = u(:, [2:end 1], :) + u(:, [end 1:end-1], :) - 2 * u;
end

function v = dyy(u)   % central second difference along y (its own adjoint)
  v = u([2:end 1], :, :) + u([end 1:end-1], :, :) - 2 * u;
end

function v = dxy(u)   % mixed difference: forward along y, then along x
  v = dx(dy(u));
end

function v = dxyt(u)  % its adjoint
  v = dyt(dxt(u));
end

% Transfer function of a periodic difference operator on one rows x cols
% slice: the FFT of its response to a unit impulse.
function k = transfer(op, rows, cols)
  impulse = zeros(rows, cols);
  impulse(1, 1) = 1;
  k = fft2(op(impulse));
end

% Metric of the penalty: the mean over the directions of v * v.', v being
% the weights that turn the derivative components into the directional
% response (see denoise_mr). Entries that are zero but for rounding are set
% to zero, so that the linear step skips them.
function W = direction_metric(weights, n)
  W = zeros(numel(weights(0)));
  for k = 0:n-1
    v = weights(2 * pi * k / n);
    W = W + v(:) * v(:).';
  end
  W = W / n;
  W(abs(W) < 1e-12 * max(abs(W(:)))) = 0;
end

% The scheme for either degree. ops and adjoints are the difference
% operators D_i and their adjoints, W their metric, and step(a, t) the
% shrinkage: it takes the cell of rows x cols x slices components and the
% threshold t and returns the cell of new components (not conjugated).
%
% The u-step minimises, for every slice at once,
%     1/2 ||u - f||^2 + beta/2 * sum_ij W(i,j) * <D_i u - w_i, D_j u - w_j>
% with w_j = d_j - b_j. Its normal equation
%     (I + beta * sum_ij W(i,j) D_i' D_j) u = f + beta * sum_i D_i' (sum_j W(i,j) w_j)
% is diagonal in each slice's Fourier domain: the right-hand side is formed
% here with the adjoints (cheaper than one FFT per component), and the
% operator on the left is the rows x cols array lhs, the same for every
% slice (./ expands it along the third dimension).
function u = split_bregman(f, ops, adjoints, W, beta, iterations, step, threshold)
  [rows, cols, ~] = size(f);
  m = numel(ops);
  K = cell(1, m);
  for i = 1:m
    K{i} = transfer(ops{i}, rows, cols);
  end
  lhs = ones(rows, cols);
  for i = 1:m
    for j = 1:m
      if W(i, j) ~= 0
        lhs = lhs + beta * W(i, j) * conj(K{i}) .* K{j};
      end
    end
  end

  % The split variable d starts at the derivatives of f and the scaled
  % multipliers b at zero; only b and w = d - b are carried from one
  % iteration to the next.
  b = cell(1, m);
  w = cell(1, m);
  for j = 1:m
    w{j} = ops{j}(f);
    b{j} = zeros(size(f));
  end
  c = beta * W;
  u = f;
  for it = 1:iterations
    % u-step: a linear solve per slice, exact by FFT.
    rhs = f;
    for i = 1:m
      g = [];
      for j = find(c(i, :))
        if isempty(g)
          g = c(i, j) * w{j};
        else
          g = g + c(i, j) * w{j};
        end
      end
      rhs = rhs + adjoints{i}(g);
    end
    clear g
    u = ifft2(fft2(rhs) ./ lhs);
    clear rhs

    % d-step: the shrinkage function soft-thresholds the directional
    % responses of D u + b by lambda / beta, all slices in one call.
    a = cell(1, m);
    for j = 1:m
      a{j} = ops{j}(u) + b{j};
    end
    d = step(a, threshold);

    % Multiplier update, and w for the next u-step.
    for j = 1:m
      b{j} = a{j} - d{j};
      w{j} = d{j} - b{j};
    end
    clear a d
  end
end

% =========================================================================
% First degree: shrink on the gradient (ux, uy), 50 directions.
% =========================================================================
function u = denoise_first_degree(f, lambda, beta, iterations)
  W = direction_metric(@(t) [cos(t), sin(t)], 50);   % I/2
  u = split_bregman(f, {@dx, @dy}, {@dxt, @dyt}, W, beta, iterations, @shrink_step, lambda / beta);
end

% shrink on rows x cols x slices components: one call for the whole stack.
% The inputs must be complex arrays, and shrink returns the complex
% CONJUGATES of the new components, so conjugate them back; reshape keeps
% the stack's size whatever shape the call returns.
function d = shrink_step(a, threshold)
  [z1, z2] = shrink(as_complex(a{1}), as_complex(a{2}), threshold);
  d = {conj(reshape(z1, size(a{1}))), conj(reshape(z2, size(a{2})))};
end

% =========================================================================
% Second degree: brevane on the second derivatives (uxx, uxy, uyy).
% =========================================================================
function u = denoise_second_degree(f, lambda, beta, iterations, directions)
  % [3 0 1; 0 4 0; 1 0 3] / 8 for 3 or 5 and more directions.
  W = direction_metric(@(t) [cos(t)^2, 2 * cos(t) * sin(t), sin(t)^2], directions);
  step = @(a, threshold) brevane_step(a, threshold, directions);
  u = split_bregman(f, {@dxx, @dxy, @dyy}, {@dxx, @dxyt, @dyy}, W, beta, iterations, step, lambda / beta);
end

% brevane on rows x cols x slices components, one call; only the first
% three outputs (the conjugated components) are asked for, so the sums and
% the magnitude total are neither created nor formed.
function d = brevane_step(a, threshold, directions)
  [z1, z2, z3] = brevane(as_complex(a{1}), as_complex(a{2}), as_complex(a{3}), threshold, directions);
  d = {conj(reshape(z1, size(a{1}))), conj(reshape(z2, size(a{2}))), conj(reshape(z3, size(a{3})))};
end

% =========================================================================
% One shrinkage step as one call per slice and as one call for the stack.
% =========================================================================
function [seconds, same] = compare_calls(f, opts)
  slices = size(f, 3);
  % The components of the scheme's first d-step (b is still zero there).
  t = opts.first.lambda / opts.first.beta;
  a = {as_complex(dx(f)), as_complex(dy(f))};
  [per_slice, seconds.shrink_slices] = best_of(3, @() per_slice_calls(@(c) shrink_call(c, t), a, slices));
  [stack, seconds.shrink_stack] = best_of(3, @() shrink_call(a, t));
  same.shrink = same_bits(per_slice, stack);

  t = opts.second.lambda / opts.second.beta;
  n = opts.second.directions;
  a = {as_complex(dxx(f)), as_complex(dxy(f)), as_complex(dyy(f))};
  [per_slice, seconds.brevane_slices] = best_of(3, @() per_slice_calls(@(c) brevane_call(c, t, n), a, slices));
  [stack, seconds.brevane_stack] = best_of(3, @() brevane_call(a, t, n));
  same.brevane = same_bits(per_slice, stack);
end

% Runs f() count times; returns its last result and the shortest time (the
% machine may be busy with other work during some of the runs).
function [z, seconds] = best_of(count, f)
  seconds = Inf;
  for i = 1:count
    z = [];  % frees the previous result before the next run
    t0 = tic;
    z = f();
    seconds = min(seconds, toc(t0));
  end
end

% call on the components of each slice in turn, the outputs put together
% into stacks.
function z = per_slice_calls(call, a, slices)
  z = {};
  for k = 1:slices
    c = cell(1, numel(a));
    for j = 1:numel(a)
      c{j} = as_complex(a{j}(:, :, k));
    end
    out = call(c);
    if k == 1
      z = cell(1, numel(out));
      for j = 1:numel(out)
        z{j} = complex(zeros(size(a{1})));
      end
    end
    for j = 1:numel(out)
      z{j}(:, :, k) = out{j};
    end
  end
end

% The raw outputs of one call (conjugated components), shaped as the inputs.
function z = shrink_call(a, t)
  [z1, z2] = shrink(a{1}, a{2}, t);
  z = {reshape(z1, size(a{1})), reshape(z2, size(a{2}))};
end

% brevane with every output asked for, as the timing compares them: the
% components and the back-projection sums (T, one sum over the call's
% elements, is the stack's or the slice's and so not compared).
function z = brevane_call(a, t, n)
  [z1, z2, z3, p1, p2, p3, T] = brevane(a{1}, a{2}, a{3}, t, n); %#ok<ASGLU>
  z = cellfun(@(x) reshape(x, size(a{1})), {z1, z2, z3, p1, p2, p3}, 'UniformOutput', false);
end

% True when the two cells of arrays have the same sizes and the same bits,
% real and imaginary parts compared as 64-bit patterns (so that NaNs and the
% sign of zero count too).
function same = same_bits(x, y)
  same = numel(x) == numel(y);
  for j = 1:numel(x)
    if ~same
      break;
    end
    same = isequal(size(x{j}), size(y{j})) && ...
           isequal(typecast(real(x{j}(:)), 'uint64'), typecast(real(y{j}(:)), 'uint64')) && ...
           isequal(typecast(imag(x{j}(:)), 'uint64'), typecast(imag(y{j}(:)), 'uint64'));
  end
end

% =========================================================================
% Helpers: settings, data, noise, figures of merit, picture.
% =========================================================================
function opts = with_defaults(opts, root)
  defaults.file = '/usr/share/mricron/templates/ch2.nii.gz';
  defaults.crop = [];
  defaults.sigma = 0.07;
  defaults.seed = 1;
  defaults.png = fullfile(root, 'build', 'demo', 'denoise_volume.png');
  defaults.zoom = 2;
  defaults.verbose = true;
  defaults.compare = true;
  defaults.first = struct('lambda', 0.12, 'beta', 1, 'iterations', 6);
  defaults.second = struct('lambda', 0.08, 'beta', 1, 'iterations', 10, 'directions', 16);
  opts = merge_defaults(opts, defaults);
end

function [mag, source] = load_volume(opts)
  if exist(opts.file, 'file')
    vol = read_nifti1(opts.file);
    % NIfTI's axes are x (left to right), y (back to front), z (up). Turn
    % each axial slice as denoise_mr does (rot90: the front of the head at
    % the top), so that slice k here is denoise_mr's slice k.
    mag = flip(permute(vol, [2 1 3]), 1);
    [~, name, ext] = fileparts(opts.file);
    source = [name ext];
  else
    if opts.verbose
      fprintf('note: %s not found (Debian package mricron-data); using a synthetic phantom\n', opts.file);
    end
    mag = phantom_volume(217, 181, 181);
    source = 'synthetic phantom';
  end
  if ~isempty(opts.crop)
    sz = size(mag);
    c = opts.crop;
    r0 = floor((sz - c) / 2);
    mag = mag(r0(1) + (1:c(1)), r0(2) + (1:c(2)), r0(3) + (1:c(3)));
    source = sprintf('%s, centred subvolume', source);
  end
end

% A head-like phantom: nested ellipsoids of different intensities, with a
% few small inner structures and a smooth intensity ramp.
function mag = phantom_volume(rows, cols, slices)
  [y, x, z] = ndgrid(linspace(-1, 1, rows), linspace(-1, 1, cols), linspace(-1, 1, slices));
  inside = @(cx, cy, cz, ax, ay, az) ((x - cx) / ax) .^ 2 + ((y - cy) / ay) .^ 2 + ((z - cz) / az) .^ 2 <= 1;
  mag = zeros(rows, cols, slices);
  mag(inside(0, 0, 0, 0.85, 0.92, 0.9)) = 1.0;              % skull
  mag(inside(0, 0, 0, 0.78, 0.85, 0.83)) = 0.55;            % brain
  mag(inside(-0.15, -0.05, 0.1, 0.08, 0.25, 0.2)) = 0.2;    % ventricles
  mag(inside(0.15, -0.05, 0.1, 0.08, 0.25, 0.2)) = 0.2;
  mag(inside(0, 0.5, -0.2, 0.2, 0.1, 0.15)) = 0.8;
  mag(inside(-0.4, 0.3, 0, 0.06, 0.06, 0.06)) = 0.9;
  mag(inside(0.4, 0.3, 0.3, 0.04, 0.04, 0.04)) = 0.9;
  mag = mag .* (1 + 0.15 * y) .* (mag > 0);
end

% The shrinkage functions take complex arrays only; an array whose
% imaginary parts all happen to be zero may have been stored as real.
function x = as_complex(x)
  if isreal(x)
    x = complex(x);
  end
end

function s = yes_no(flag)
  if flag
    s = 'yes';
  else
    s = 'NO';
  end
end

% PSNR of a complex volume against the clean one, peak magnitude 1.

% The picture: one row per volume (clean, noisy, first, second) under its
% title, and in each row the axial, coronal and sagittal planes through the
% centre (named at the top), magnitudes as grey levels 0 to 1 (clipped, one
% scale for all), the top of the head up in the coronal and sagittal
% planes. Planes lower than the axial one are centred on black; a thin
% white gap separates them.
function write_planes(path, volumes, titles, zoom)
  gap = 4;
  [rows, cols, slices] = size(volumes{1});
  r = ceil(rows / 2);
  c = ceil(cols / 2);
  s = ceil(slices / 2);
  height = max(rows, slices);
  width = zoom * (cols + cols + rows) + 2 * gap;
  names = {'axial', 'coronal', 'sagittal'};
  wide = zoom * [cols, cols, rows];
  panel = label_strip(names(1), wide(1));
  for k = 2:numel(names)
    panel = [panel, ones(size(panel, 1), gap), label_strip(names(k), wide(k))]; %#ok<AGROW>
  end
  for i = 1:numel(volumes)
    m = min(abs(volumes{i}), 1);
    planes = {m(:, :, s), ...                               % axial: front at the top
              flip(reshape(m(r, :, :), cols, slices).', 1), ...    % coronal: x across, z up
              flip(reshape(m(:, c, :), rows, slices).', 1)};       % sagittal: front at the left, z up
    line = ones(zoom * height, 0);
    for k = 1:numel(planes)
      p = planes{k};
      top = floor((height - size(p, 1)) / 2);
      p = [zeros(top, size(p, 2)); p; zeros(height - size(p, 1) - top, size(p, 2))]; %#ok<AGROW>
      if k > 1
        line = [line, ones(zoom * height, gap)]; %#ok<AGROW>
      end
      line = [line, kron(p, ones(zoom))]; %#ok<AGROW>
    end
    panel = [panel; label_strip(titles(i), width); line]; %#ok<AGROW>
  end
  folder = fileparts(path);
  if ~isempty(folder) && ~exist(folder, 'dir')
    mkdir(folder);
  end
  imwrite(uint8(round(255 * panel)), path);
end
