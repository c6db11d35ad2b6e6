% The frames the parallel tests hand out: complex axial slices of the sample volume (a seeded random phantom when it is missing), each with its own seeded noise.
%
% [frames, source] = volume_frames(count) returns a 1 x count cell of
% 217 x 181 complex frames, axial slices spread over the middle of the
% 181 x 217 x 181 T1 template (Debian's mricron-data) with a smooth phase
% and complex Gaussian noise of sigma 0.07 per part, and where they came
% from. Each frame is large enough for its shrinkage calls to run on
% several threads (brevane at n = 16 on up to 9, shrink on up to 29).
function [frames, source] = volume_frames(count)
  here = fileparts(mfilename('fullpath'));
  file = '/usr/share/mricron/templates/ch2.nii.gz';
  if exist(file, 'file')
    addpath(fullfile(fileparts(fileparts(here)), 'examples'));
    vol = read_nifti1(file);
    % The example's orientation: rows front to back, columns left to right.
    vol = flip(permute(vol, [2 1 3]), 1);
    vol = vol / max(vol(:));
    source = 'ch2.nii.gz';
  else
    randn('state', 5);
    vol = abs(randn(217, 181, 181));
    source = 'random phantom (ch2.nii.gz not installed)';
  end
  [rows, cols, slices] = size(vol);
  picks = round(linspace(0.3 * slices, 0.7 * slices, count));
  [y, x] = ndgrid(linspace(-1, 1, rows), linspace(-1, 1, cols));
  frames = cell(1, count);
  for k = 1:count
    phase = pi * (0.35 * x - 0.25 * y + 0.4 * (x .^ 2 + 0.5 * y .^ 2) + 0.1 * k);
    randn('state', 100 + k);
    noise = 0.07 * complex(randn(rows, cols), randn(rows, cols));
    frames{k} = vol(:, :, picks(k)) .* exp(1i * phase) + noise;
  end
end
