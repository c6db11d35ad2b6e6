% The benchmarks' inputs: four complex arrays of the given shape, normal random values (sigma 1) from a fixed seed.
function X = bench_inputs(shape)
  randn('seed', 1);
  X = cell(1, 4);
  for j = 1:4
    X{j} = complex(randn(shape), randn(shape));
  end
end
