function args = bench_arguments(name, X, lambda, n)
% The arguments of one benchmark call of function `name` on the components X, with threshold lambda and n directions (corbiel with a = 1, b = -0.5; shrink has its own 50 directions).
  switch name
    case 'shrink'
      args = {X{1}, X{2}, lambda};
    case 'brevane'
      args = {X{1}, X{2}, X{3}, lambda, n};
    case 'corbiel'
      args = {X{1}, X{2}, X{3}, lambda, 1, -0.5, n};
    otherwise
      args = {X{1}, X{2}, X{3}, X{4}, lambda, n};
  end
end
