function ensure_mex(root, example)
% Puts the functions shrink and brevane (MEX or native Octave files) on the path for a worked example: as they are, else from build/octave of the repository; an error named after the example when neither has them.
if exist('shrink', 'file') == 3 && exist('brevane', 'file') == 3
  return;
end
folder = fullfile(root, 'build', 'octave');
if exist(fullfile(folder, ['shrink.' mexext()]), 'file') || exist(fullfile(folder, 'shrink.oct'), 'file')
  addpath(folder);
end
if exist('shrink', 'file') ~= 3 || exist('brevane', 'file') ~= 3
  error([example ':noMex'], ['%s: the MEX files shrink and brevane are not on the path ' ...
                             '(run `make octave` for Octave, or add the folder holding them)'], example);
end
end
