function folder = setup_test()
% Puts the folder of the functions under test (SHRINKAGE_OCTAVE_MEX_DIR) on the path, first, and returns it; fails when a function file of the form under test (.oct for SHRINKAGE_OCTAVE_FORM=native, .mex otherwise) is missing.
folder = getenv('SHRINKAGE_OCTAVE_MEX_DIR');
if isempty(folder)
  error('setup_test: SHRINKAGE_OCTAVE_MEX_DIR is not set');
end
addpath(folder);
extension = function_extension();
for name = function_names()
  where = which(name{1});
  if ~strcmp(where, fullfile(folder, [name{1} extension]))
    error('setup_test: %s resolves to "%s", not to the %s file in %s', name{1}, where, extension, folder);
  end
end
end
