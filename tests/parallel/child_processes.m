% The process ids of the children of process pid (zombies included) once there are none, or after `seconds` if some remain, from the process table in /proc.
function children = child_processes(pid, seconds)
  deadline = tic;
  while true
    children = [];
    % readdir, not dir: dir stats every entry, and warns about processes
    % that ended since the folder was read.
    for name = readdir('/proc')'
      if isempty(regexp(name{1}, '^\d+$', 'once'))
        continue;
      end
      fid = fopen(fullfile('/proc', name{1}, 'stat'), 'r');
      if fid < 0
        continue;  % ended meanwhile
      end
      text = fgetl(fid);
      fclose(fid);
      if ~ischar(text)
        continue;  % ended between the open and the read
      end
      % Fields after the command name in parentheses (which may hold spaces):
      % state, then the parent's id.
      rest = strsplit(strtrim(text(find(text == ')', 1, 'last') + 1:end)), ' ');
      if str2double(rest{2}) == pid
        children(end + 1) = str2double(name{1}); %#ok<AGROW>
      end
    end
    if isempty(children) || toc(deadline) >= seconds
      return;
    end
    pause(0.05);
  end
end
