% Copies the four MEX files of `mex_folder` to a new temporary folder as NAME_mex.mex and puts it and `native_folder` on the path; returns the folder and a cleanup that removes it.
%
% A MEX file's function is named after its file, a .oct file's after its
% DEFUN_DLD, so the native functions keep their names beside the MEX files.
% Fails unless each name is the .oct file of native_folder.
function [staging, cleanup] = stage_mex_files(native_folder, mex_folder)
  names = {'shrink', 'brevane', 'corbiel', 'tamzolt'};
  staging = tempname();
  mkdir(staging);
  cleanup = onCleanup(@() remove_folder(staging));
  for i = 1:numel(names)
    copyfile(fullfile(mex_folder, [names{i} '.mex']), fullfile(staging, [names{i} '_mex.mex']));
  end
  addpath(native_folder, staging);
  for i = 1:numel(names)
    if ~strcmp(which(names{i}), fullfile(native_folder, [names{i} '.oct']))
      error('stage_mex_files: %s is not the .oct file in %s', names{i}, native_folder);
    end
  end
end

function remove_folder(folder)
  if exist(folder, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(folder, 's');
  end
end
