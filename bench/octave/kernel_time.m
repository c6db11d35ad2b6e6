% The time in ms of the harness row `name` in a struct from kernel_times, or NaN when it has none.
function ms = kernel_time(kernel, name)
  k = find(strcmp(kernel.names, name));
  if isempty(k)
    ms = NaN;
  else
    ms = kernel.ms(k);
  end
end
