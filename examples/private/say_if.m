function say_if(verbose, varargin)
% Prints like fprintf when verbose is true; used by the worked examples for their tables.
if verbose
  fprintf(varargin{:});
end
end
