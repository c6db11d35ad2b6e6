% Sets SHRINKAGE_NUM_THREADS for the calls that follow: 'default' restores the value the session had (`previous`, unset when empty), anything else is the setting itself.
function thread_setting(setting, previous)
  if ~strcmp(setting, 'default')
    setenv('SHRINKAGE_NUM_THREADS', setting);
  elseif isempty(previous)
    unsetenv('SHRINKAGE_NUM_THREADS');
  else
    setenv('SHRINKAGE_NUM_THREADS', previous);
  end
end
