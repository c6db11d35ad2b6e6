% First-degree shrinkage over 50 directions written as an Octave user would: whole arrays per direction.
function [Z1, Z2] = shrink_vectorised(A, B, lambda)
  n = 50;
  theta = ((0:n-1) * 2 / n) * 3.1415926535;
  c = cos(theta);
  s = sin(theta);
  P1 = zeros(size(A));
  P2 = zeros(size(A));
  for k = 1:n
    r = c(k) * A + s(k) * B;
    m = abs(r);
    f = max(m - lambda, 0) ./ m;
    f(m <= lambda) = 0;
    t = f .* r;
    P1 = P1 + c(k) * t;
    P2 = P2 + s(k) * t;
  end
  g = 1 / sum(c.^2);
  Z1 = conj(g * P1);
  Z2 = conj(g * P2);
end
