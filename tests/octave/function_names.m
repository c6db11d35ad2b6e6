function names = function_names()
% The names of the functions under test, one cell each: the function lines of the tree's functions/list.txt.
list = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'functions', 'list.txt');
names = regexp(fileread(list), '(?m)^function\s+(\S+)', 'tokens');
names = [names{:}];
end
