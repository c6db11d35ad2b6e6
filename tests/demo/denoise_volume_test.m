% Checks of the volume denoising example on a small subvolume: both variants raise PSNR, per-slice and stack shrinkage calls agree bit for bit, lambda 0 leaves the volume unchanged.
function denoise_volume_test(root, mexdir)
  addpath(fullfile(root, 'examples'));
  built = @(name) exist(fullfile(mexdir, [name '.oct']), 'file') ~= 0 || ...
                 exist(fullfile(mexdir, [name '.' mexext()]), 'file') ~= 0;
  assert(built('shrink') && built('brevane'), ...
         'denoise_volume_test: shrink and brevane are not built in %s (make octave builds build/octave; a CMake build folder, its octave_mex target)', mexdir);
  addpath(mexdir);

  % The example's own settings on a centred 64 x 56 x 6 subvolume of the
  % scan (of the phantom when the scan is not installed): a gain of at
  % least 4 dB each, and one shrinkage step of each function as one call
  % per slice and as one call for the stack with the same bits.
  crop = [64 56 6];
  opts = struct('crop', crop, 'png', '', 'verbose', false);
  r = denoise_volume(opts);
  fprintf('denoise_volume_test: %s: noisy %.2f dB, first degree %.2f dB, second degree %.2f dB\n', ...
          r.source, r.psnr.noisy, r.psnr.first, r.psnr.second);
  assert(isequal(r.size, crop), 'size %s, expected %s', mat2str(r.size), mat2str(crop));
  for v = {'clean', 'noisy', 'first', 'second'}
    assert(isequal(size(r.images.(v{1})), crop), '%s image is %s, expected %s', v{1}, ...
           mat2str(size(r.images.(v{1}))), mat2str(crop));
  end
  assert(r.psnr.first >= r.psnr.noisy + 4, 'first degree gains only %.2f dB', r.psnr.first - r.psnr.noisy);
  assert(r.psnr.second >= r.psnr.noisy + 4, 'second degree gains only %.2f dB', r.psnr.second - r.psnr.noisy);
  assert(isequal(r.same_bits.shrink, true), 'shrink: the per-slice calls and the stack call differ');
  assert(isequal(r.same_bits.brevane, true), 'brevane: the per-slice calls and the stack call differ');

  % Without shrinkage (lambda 0) the functions give back their inputs (as
  % conjugates, which the scheme undoes), so both schemes must leave the
  % noisy volume as it is: this catches a wrong conjugation, an adjoint that
  % does not match its operator, or slices mixed by the operators, even
  % where PSNR would hide it.
  opts.compare = false;
  opts.first = struct('lambda', 0, 'iterations', 4);
  opts.second = struct('lambda', 0, 'iterations', 4);
  r0 = denoise_volume(opts);
  for v = {'first', 'second'}
    err = max(abs(r0.images.(v{1})(:) - r0.images.noisy(:)));
    assert(err < 1e-8, '%s degree with lambda 0 moves the volume by %g', v{1}, err);
  end
end
