% Checks of the volume denoising example on a small subvolume: both variants raise PSNR, per-slice and stack shrinkage calls agree bit for bit, lambda 0 leaves the volume unchanged; its picture has each row of planes under a strip of its own text.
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

  % The picture: a strip naming the planes, then per volume a strip with its
  % title and PSNR over its axial, coronal and sagittal planes (doubled,
  % 4 pixels apart); the axial plane through the centre is where it belongs
  % and every strip holds text of its own.
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() remove_folder(work));
  png = fullfile(work, 'planes.png');
  opts.png = png;
  opts.compare = false;
  opts.first = struct('iterations', 2);
  opts.second = struct('iterations', 2);
  r = denoise_volume(opts);
  picture = double(imread(png)) / 255;
  rows = 2 * crop(1);
  strip = (size(picture, 1) - 4 * rows) / 5;
  assert(strip == round(strip) && strip > 0 && size(picture, 2) == 2 * (crop(2) + crop(2) + crop(1)) + 2 * 4, ...
         'the picture is %s', mat2str(size(picture)));
  strips = {picture(1:strip, :)};
  images = {r.images.clean, r.images.noisy, r.images.first, r.images.second};
  for i = 1:4
    top = strip + (i - 1) * (strip + rows);
    strips{end + 1} = picture(top + (1:strip), :);
    axial = round(255 * kron(min(abs(images{i}(:, :, ceil(crop(3) / 2))), 1), ones(2))) / 255;
    assert(isequal(picture(top + strip + (1:rows), 1:2 * crop(2)), axial), 'volume %d: the axial plane is not under its strip', i);
  end
  for i = 1:numel(strips)
    assert(all(strips{i}(:) == 0 | strips{i}(:) == 1) && any(strips{i}(:) == 0), 'strip %d holds no black text', i);
    for j = 1:i - 1
      assert(~isequal(strips{i}, strips{j}), 'strips %d and %d hold the same text', j, i);
    end
  end
  opts.png = '';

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

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
