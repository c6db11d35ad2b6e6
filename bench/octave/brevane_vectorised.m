% Second-degree shrinkage written as an Octave user would: whole arrays per direction, a loop over directions.
function [Z1, Z2, Z3, P1, P2, P3, T] = brevane_vectorised(X1, X2, X3, lambda, n)
  theta = ((0:n-1) * 2 / n) * 3.1415926535;
  c = cos(theta);
  s = sin(theta);
  P1 = zeros(size(X1));
  P2 = zeros(size(X1));
  P3 = zeros(size(X1));
  T = 0;
  for k = 1:n
    r = c(k)^2 * X1 + 2 * c(k) * s(k) * X2 + s(k)^2 * X3;
    m = abs(r);
    T = T + sum(m(:));
    f = max(m - lambda, 0) ./ m;
    f(m <= lambda) = 0;
    t = f .* r;
    P1 = P1 + c(k)^2 * t;
    P2 = P2 + 2 * c(k) * s(k) * t;
    P3 = P3 + s(k)^2 * t;
  end
  g = 1 / sum(c.^2 .* s.^2);
  Z1 = conj(g * (0.375 * P1 - 0.125 * P3));
  Z2 = conj(g * 0.25 * P2);
  Z3 = conj(g * (0.375 * P3 - 0.125 * P1));
end
