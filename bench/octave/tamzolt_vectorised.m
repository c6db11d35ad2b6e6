% Third-degree shrinkage written as an Octave user would: whole arrays per direction.
function [Z1, Z2, Z3, Z4, P1, P2, P3, P4, T, J] = tamzolt_vectorised(X1, X2, X3, X4, lambda, n)
  theta = ((0:n-1) * 2 / n) * 3.1415926535;
  c = cos(theta);
  s = sin(theta);
  P1 = zeros(size(X1));
  P2 = zeros(size(X1));
  P3 = zeros(size(X1));
  P4 = zeros(size(X1));
  T = 0;
  for k = 1:n
    v = [c(k)^3, 3 * c(k)^2 * s(k), 3 * c(k) * s(k)^2, s(k)^3];
    r = v(1) * X1 + v(2) * X2 + v(3) * X3 + v(4) * X4;
    m = abs(r);
    T = T + sum(m(:));
    f = max(m - lambda, 0) ./ m;
    f(m <= lambda) = 0;
    t = f .* r;
    P1 = P1 + v(1) * t;
    P2 = P2 + v(2) * t;
    P3 = P3 + v(3) * t;
    P4 = P4 + v(4) * t;
  end
  J = (1 / sum(c.^6)) / 9;
  Z1 = conj(J * (11.25 * P1 - 3.75 * P3));
  Z2 = conj(J * (6.25 * P2 - 3.75 * P4));
  Z3 = conj(J * (6.25 * P3 - 3.75 * P1));
  Z4 = conj(J * (11.25 * P4 - 3.75 * P2));
end
