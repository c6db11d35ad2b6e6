% The bench harness's call/ rows (the kernels alone, pages already there) from its CSV file: a struct of names and their best real times in ms.
function kernel = kernel_times(file)
  kernel = struct('names', {{}}, 'ms', []);
  text = fileread(file);
  for line = strsplit(text, "\n")
    cells = strsplit(line{1}, ',');
    if numel(cells) < 5 || isempty(regexp(cells{1}, '^"call/', 'once'))
      continue;
    end
    name = regexprep(cells{1}, '^"|"$', '');
    % The repetitions' aggregates are not times of a call.
    if ~isempty(regexp(name, '_(mean|median|stddev|cv)$', 'once'))
      continue;
    end
    name = regexprep(name, '/(iterations|repeats|real_time).*$', '');
    ms = str2double(cells{3});
    k = find(strcmp(kernel.names, name));
    if isempty(k)
      kernel.names{end + 1} = name;
      kernel.ms(end + 1) = ms;
    else
      kernel.ms(k) = min(kernel.ms(k), ms);
    end
  end
end
