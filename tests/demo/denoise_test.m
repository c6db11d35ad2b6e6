% Quality check of the worked MR denoising example on a crop of the slice: both variants must raise PSNR clearly on the fixed seed; its picture has each image under a strip of its own text.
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

  % The picture: the four magnitudes side by side, doubled, 4 pixels apart,
  % each under a white strip with its own title and PSNR in black. The
  % images are where they belong (the strip above each one, not over it)
  % and every strip holds text of its own.
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() remove_folder(work));
  png = fullfile(work, 'panel.png');
  r = denoise_mr(struct('crop', [96 96], 'png', png, 'verbose', false, ...
                        'first', struct('iterations', 3), 'second', struct('iterations', 3)));
  picture = double(imread(png)) / 255;
  images = {r.images.clean, r.images.noisy, r.images.first, r.images.second};
  strip = size(picture, 1) - 2 * 96;
  assert(strip > 0 && size(picture, 2) == 4 * 2 * 96 + 3 * 4, 'the picture is %s', mat2str(size(picture)));
  strips = cell(1, 4);
  for i = 1:4
    columns = (i - 1) * (2 * 96 + 4) + (1:2 * 96);
    expected = round(255 * kron(min(abs(images{i}), 1), ones(2))) / 255;
    assert(isequal(picture(strip + 1:end, columns), expected), 'image %d is not under its strip', i);
    strips{i} = picture(1:strip, columns);
    assert(all(strips{i}(:) == 0 | strips{i}(:) == 1) && any(strips{i}(:) == 0), 'strip %d holds no black text', i);
    for j = 1:i - 1
      assert(~isequal(strips{i}, strips{j}), 'strips %d and %d hold the same text', j, i);
    end
  end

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

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
