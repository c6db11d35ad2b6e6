% The process ids of the children of process pid (zombies included) once there are none, or after `seconds` if some remain, from the process table in /proc.
function children = child_processes(pid, seconds)
  deadline = tic;
  while true
    children = [];
    entries = dir('/proc');
    for e = entries'
      if isempty(regexp(e.name, '^\d+$', 'once'))
        continue;
      end
      [fid, msg] = fopen(fullfile('/proc', e.name, 'stat'), 'r');
      if fid < 0
        continue;  % ended meanwhile
      end
      text = fgetl(fid);
      fclose(fid);
      % Fields after the command name in parentheses (which may hold spaces):
      % state, then the parent's id.
      rest = strsplit(strtrim(text(find(text == ')', 1, 'last') + 1:end)), ' ');
      if str2double(rest{2}) == pid
        children(end + 1) = str2double(e.name); %#ok<AGROW>
      end
    end
    if isempty(children) || toc(deadline) >= seconds
      return;
    end
    pause(0.05);
  end
end
