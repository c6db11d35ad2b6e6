% Weighted second-degree shrinkage written as an Octave user would: whole arrays per direction.
function [Z1, Z2, Z3, P1, P2, P3] = corbiel_vectorised(X1, X2, X3, lambda, a, b, n)
  theta = ((0:n-1) * 2 / n) * 3.1415926535;
  c = cos(theta);
  s = sin(theta);
  P1 = zeros(size(X1));
  P2 = zeros(size(X1));
  P3 = zeros(size(X1));
  for k = 1:n
    w1 = a * c(k)^2 + b * s(k)^2;
    w3 = b * c(k)^2 + a * s(k)^2;
    r = w1 * X1 + w3 * X3 + 2 * (a - b) * s(k) * c(k) * X2;
    m = abs(r);
    f = max(m - lambda, 0) ./ m;
    f(m <= lambda) = 0;
    t = f .* r;
    P1 = P1 + c(k)^2 * t;
    P3 = P3 + s(k)^2 * t;
    P2 = P2 + 2 * c(k) * s(k) * t;
  end
  g = 1 / sum(c.^2 .* s.^2);
  Z1 = conj(g * (0.6725 * P1 + 0.083 * P3));
  Z2 = conj(g * 0.2948 * P2);
  Z3 = conj(g * (0.6725 * P3 + 0.083 * P1));
end
