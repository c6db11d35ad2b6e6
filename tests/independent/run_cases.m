% Calls the shrinkage MEX functions on the cases in a binary file and writes every output's real and imaginary parts as raw doubles.
% Usage: octave-cli run_cases.m <mex-dir> <cases.bin> <results.bin>
% Case record (doubles): function id (1 shrink, 2 brevane, 3 corbiel, 4 tamzolt), M, N,
% the scalar arguments, then each complex argument's M*N real parts and M*N imaginary parts.
% Result record per output: iscomplex flag, element count, real parts, imaginary parts.
args = argv();
addpath(args{1});
in = fopen(args{2}, 'r');
out = fopen(args{3}, 'w');
names = {'shrink', 'brevane', 'corbiel', 'tamzolt'};
arrays = [2 3 3 4];
scalars = [1 2 4 2];
outputs = [2 7 6 10];
while true
  head = fread(in, 3, 'double');
  if numel(head) < 3
    break;
  end
  id = head(1); m = head(2); n = head(3);
  call = cell(1, arrays(id) + scalars(id));
  for j = 1:arrays(id)
    re = reshape(fread(in, m * n, 'double'), m, n);
    im = reshape(fread(in, m * n, 'double'), m, n);
    call{j} = complex(re, im);
  end
  s = fread(in, scalars(id), 'double');
  for j = 1:scalars(id)
    call{arrays(id) + j} = s(j);
  end
  res = cell(1, outputs(id));
  [res{:}] = feval(names{id}, call{:});
  for j = 1:outputs(id)
    z = res{j};
    fwrite(out, [double(iscomplex(z)); numel(z)], 'double');
    fwrite(out, real(z(:)), 'double');
    fwrite(out, imag(z(:)), 'double');
  end
end
fclose(in);
fclose(out);
