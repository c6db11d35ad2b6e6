function opts = merge_defaults(opts, defaults)
% The worked examples' settings: every field of defaults that opts does not give, sub-structs merged field by field.
names = fieldnames(defaults);
for i = 1:numel(names)
  name = names{i};
  if ~isfield(opts, name)
    opts.(name) = defaults.(name);
  elseif isstruct(defaults.(name))
    % Partial sub-structs: keep the defaults of the fields not given.
    sub = fieldnames(defaults.(name));
    for j = 1:numel(sub)
      if ~isfield(opts.(name), sub{j})
        opts.(name).(sub{j}) = defaults.(name).(sub{j});
      end
    end
  end
end
end
