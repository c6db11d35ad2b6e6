function extension = function_extension()
% The file extension of the functions under test: '.oct' for the native form (SHRINKAGE_OCTAVE_FORM=native), '.mex' for the MEX forms.
if strcmp(getenv('SHRINKAGE_OCTAVE_FORM'), 'native')
  extension = '.oct';
else
  extension = '.mex';
end
end
