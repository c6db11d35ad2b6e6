function folder = setup_test()
% Puts the folder of the MEX files under test (SHRINKAGE_OCTAVE_MEX_DIR) on the path, first, and returns it; fails when a MEX file is missing.
folder = getenv('SHRINKAGE_OCTAVE_MEX_DIR');
if isempty(folder)
  error('setup_test: SHRINKAGE_OCTAVE_MEX_DIR is not set');
end
addpath(folder);
for name = {'shrink', 'brevane', 'corbiel', 'tamzolt'}
  where = which(name{1});
  if ~strcmp(where, fullfile(folder, [name{1} '.mex']))
    error('setup_test: %s resolves to "%s", not to the MEX file in %s', name{1}, where, folder);
  end
end
end
