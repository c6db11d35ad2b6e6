% Quality check of the worked MR denoising example on a crop of the slice: both variants must raise PSNR clearly on the fixed seed.
function denoise_test(root, mexdir)
  addpath(fullfile(root, 'examples'));
  built = @(name) exist(fullfile(mexdir, [name '.oct']), 'file') ~= 0 || ...
                 exist(fullfile(mexdir, [name '.' mexext()]), 'file') ~= 0;
  assert(built('shrink') && built('brevane'), ...
         'denoise_test: shrink and brevane are not built in %s (make octave builds build/octave; a CMake build folder, its octave_mex target)', mexdir);
  addpath(mexdir);

  % The demo's own settings on a 96 x 96 crop of the slice's centre, or of
  % the phantom when the scan is not installed: a gain of at least 4 dB
  % each (about 7 dB on the scan, 8 to 10 dB on the phantom).
  opts = struct('crop', [96 96], 'png', '', 'verbose', false);
  r = denoise_mr(opts);
  fprintf('denoise_test: %s: noisy %.2f dB, first degree %.2f dB, second degree %.2f dB\n', ...
          r.source, r.psnr.noisy, r.psnr.first, r.psnr.second);
  assert(r.psnr.first >= r.psnr.noisy + 4, 'first degree gains only %.2f dB', r.psnr.first - r.psnr.noisy);
  assert(r.psnr.second >= r.psnr.noisy + 4, 'second degree gains only %.2f dB', r.psnr.second - r.psnr.noisy);

  % Without shrinkage (lambda 0) the functions give back their inputs (as
  % conjugates, which the scheme undoes), so both schemes must leave the
  % noisy image as it is: this catches a scheme that mishandles the
  % conjugation or the operators even where PSNR would hide it.
  opts.first = struct('lambda', 0, 'iterations', 5);
  opts.second = struct('lambda', 0, 'iterations', 5);
  r0 = denoise_mr(opts);
  for v = {'first', 'second'}
    err = max(abs(r0.images.(v{1})(:) - r0.images.noisy(:)));
    assert(err < 1e-8, '%s degree with lambda 0 moves the image by %g', v{1}, err);
  end
end
