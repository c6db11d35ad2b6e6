% Worked values and edges of shrink, brevane, corbiel and tamzolt, called from GNU Octave through their MEX files.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
setup_test();
rand('state', 7);
randc = @(m, n) complex(rand(m, n) - 0.5, rand(m, n) - 0.5) * 4;
largest = @(varargin) max(max(cell2mat(cellfun(@(x) abs(x(:)), varargin, 'UniformOutput', false)), [], 2), eps);
all_nan = @(z) all(isnan(real(z(:)))) && all(isnan(imag(z(:))));

%% shrink: the worked element, lambda = 0 and lambda = 1 (13 significant digits)
worked = {
  0, [1.000000000011, -1.999999999996], [3.000000000174, 1.000000000050]
  1, [0.6318319708525, -1.172833071689], [1.986326782637, 0.6318319708738]
};
for i = 1:rows(worked)
  [z1, z2] = shrink(1 + 2i, 3 - 1i, worked{i, 1});
  expect_digits(real(z1), worked{i, 2}(1), 13, 'shrink lambda=%g: real Z1', worked{i, 1});
  expect_digits(imag(z1), worked{i, 2}(2), 13, 'shrink lambda=%g: imag Z1', worked{i, 1});
  expect_digits(real(z2), worked{i, 3}(1), 13, 'shrink lambda=%g: real Z2', worked{i, 1});
  expect_digits(imag(z2), worked{i, 3}(2), 13, 'shrink lambda=%g: imag Z2', worked{i, 1});
end

%% shrink: lambda = 0 reconstructs the conjugates; a matrix is element-wise
A = randc(7, 9); B = randc(7, 9);
[z1, z2] = shrink(A, B, 0);
scale = largest(A, B);
expect_close(z1(:) ./ scale, conj(A(:)) ./ scale, 1e-10, 'shrink lambda=0: Z1 = conj(A)');
expect_close(z2(:) ./ scale, conj(B(:)) ./ scale, 1e-10, 'shrink lambda=0: Z2 = conj(B)');
[e1, e2] = shrink(A(3, 4), B(3, 4), 0.7);
[m1, m2] = shrink(A, B, 0.7);
expect_bits(m1(3, 4), e1, 'shrink: an element of a matrix call equals the element alone (Z1)');
expect_bits(m2(3, 4), e2, 'shrink: an element of a matrix call equals the element alone (Z2)');

%% shrink: a fully shrunk element is +0 - 0i (seen while another element keeps the result complex)
[z1, z2] = shrink([1 + 2i, 100 + 100i], [3 - 1i, 100i], 10);
expect_true(iscomplex(z1) && iscomplex(z2), 'shrink: mixed result stays complex');
% Indexing one element narrows it to real, so the parts are taken first.
for z = {z1, z2}
  re = real(z{1}); im = imag(z{1});
  expect_equal({num2hex(re(1)), num2hex(im(1))}, {num2hex(0), num2hex(-0)}, 'shrink: a shrunk element is +0 - 0i');
end
expect_true(abs(z1(2)) > 0, 'shrink: the large element survives');

%% shrink: zero inputs give 0 for lambda >= 0 and NaN for lambda < 0
for lambda = [0, 2]
  [z1, z2] = shrink(complex([0, 1]), complex([0, 1i]), lambda);
  expect_true(z1(1) == 0 && z2(1) == 0, 'shrink: zero element, lambda=%g gives 0', lambda);
end
[z1, z2] = shrink(complex([0, 1]), complex([0, 1i]), -1);
expect_true(all_nan(z1(1)) && all_nan(z2(1)), 'shrink: zero element, lambda<0 gives NaN');
expect_true(all(isfinite(z1(2))), 'shrink: non-zero element, lambda<0 stays finite');

%% brevane: lambda = 0 reconstructs for n = 3 and n >= 5
X1 = randc(4, 6); X2 = randc(4, 6); X3 = randc(4, 6);
scale = largest(X1, X2, X3);
for n = [3, 5, 8, 100]
  [z1, z2, z3] = brevane(X1, X2, X3, 0, n);
  expect_close(z1(:) ./ scale, conj(X1(:)) ./ scale, 3e-10, 'brevane n=%d lambda=0: Z1', n);
  expect_close(z2(:) ./ scale, conj(X2(:)) ./ scale, 3e-10, 'brevane n=%d lambda=0: Z2', n);
  expect_close(z3(:) ./ scale, conj(X3(:)) ./ scale, 3e-10, 'brevane n=%d lambda=0: Z3', n);
end

%% brevane, corbiel, tamzolt: no directions (n <= 0, NaN, out of range)
for n = [0, -0.5, 0.99, -3.2, -7, NaN, 3e9, -3e9]
  [z1, z2, z3, p1, p2, p3, t] = brevane(X1, X2, X3, 0.5, n);
  expect_true(all_nan(z1) && all_nan(z2) && all_nan(z3), 'brevane n=%g: Z1..Z3 NaN', n);
  expect_true(all([p1(:); p2(:); p3(:)] == 0) && t == 0, 'brevane n=%g: P1..P3 and T zero', n);
  [z1, z2, z3, p1, p2, p3] = corbiel(X1, X2, X3, 0.5, 1, -0.5, n);
  expect_true(all_nan(z1) && all_nan(z2) && all_nan(z3), 'corbiel n=%g: outputs 1..3 NaN', n);
  expect_true(all([p1(:); p2(:); p3(:)] == 0), 'corbiel n=%g: outputs 4..6 zero', n);
  [z1, z2, z3, z4, p1, p2, p3, p4, t, J] = tamzolt(X1, X2, X3, X1, 0.5, n);
  expect_true(all_nan(z1) && all_nan(z2) && all_nan(z3) && all_nan(z4), 'tamzolt n=%g: Z1..Z4 NaN', n);
  expect_true(all([p1(:); p2(:); p3(:); p4(:)] == 0) && t == 0, 'tamzolt n=%g: P1..P4 and T zero', n);
  expect_equal(J, Inf, 'tamzolt n=%g: J = Inf', n);
end

%% brevane n = 1: P1 is X1 shrunk, S = 0; Z1 and Z3 infinite, Z2 NaN
Y1 = [1 + 2i, -3 - 1i, complex(2, 0)]; Y2 = [0.5i, 1, -1]; Y3 = [2, 1i, -1i];
lambda = 0.5;
[z1, z2, z3, p1, p2, p3] = brevane(Y1, Y2, Y3, lambda, 1);
f = max(0, abs(Y1) - lambda) ./ abs(Y1);
expect_close(p1, f .* Y1, 1e-15, 'brevane n=1: P1 = shrinkFactor(|X1|) X1');
expect_true(all([p2(:); p3(:)] == 0), 'brevane n=1: P2 = P3 = 0');
expect_true(all_nan(z2), 'brevane n=1: Z2 NaN');
for part = {@real, @imag}
  take = part{1};
  sign_conj = sign(take(conj(p1)));
  nonzero = take(p1) ~= 0;
  expect_true(all(isinf(take(z1(nonzero)))) && all(sign(take(z1(nonzero))) == sign_conj(nonzero)), ...
              'brevane n=1: Z1 infinite with the signs of conj(P1) (%s)', func2str(take));
  expect_true(all(isinf(take(z3(nonzero)))) && all(sign(take(z3(nonzero))) == -sign_conj(nonzero)), ...
              'brevane n=1: Z3 infinite with the opposite signs (%s)', func2str(take));
  expect_true(all(isnan(take(z1(~nonzero)))) && all(isnan(take(z3(~nonzero)))), ...
              'brevane n=1: NaN where that part of P1 is zero (%s)', func2str(take));
end

%% brevane and corbiel n = 2, 4: tiny S, huge but finite components
for n = [2, 4]
  [z1, z2, z3] = brevane(X1, X2, X3, 0.1, n);
  z = [z1(:); z2(:); z3(:)];
  expect_true(all(isfinite(z)) && max(abs(z)) > 1e15, 'brevane n=%d: finite, of order 1e19', n);
  [z1, z2, z3] = corbiel(X1, X2, X3, 0.1, 1, -0.5, n);
  z = [z1(:); z2(:); z3(:)];
  expect_true(all(isfinite(z)) && max(abs(z)) > 1e15, 'corbiel n=%d: finite, of order 1e19', n);
end

%% brevane: lambda above every magnitude zeroes the element; T never depends on lambda
[z1, z2, z3, p1, p2, p3, t_big] = brevane(X1, X2, X3, 1e6, 8);
expect_true(all([z1(:); z2(:); z3(:); p1(:); p2(:); p3(:)] == 0), 'brevane lambda large: all zero');
[~, ~, ~, ~, ~, ~, t_zero] = brevane(X1, X2, X3, 0, 8);
[~, ~, ~, ~, ~, ~, t_mid] = brevane(X1, X2, X3, 0.8, 8);
expect_bits(t_big, t_zero, 'brevane: T with lambda large equals T with lambda 0');
expect_bits(t_mid, t_zero, 'brevane: T with lambda 0.8 equals T with lambda 0');
expect_true(t_zero > 0, 'brevane: T positive');

%% brevane: negative lambda and a zero X1 give NaN in all six outputs
W1 = X1; W1(2, 3) = complex(0, 0);
outs = cell(1, 7);
[outs{1:7}] = brevane(W1, X2, X3, -0.1, 8);
expect_true(all(cellfun(@(z) all_nan(z(2, 3)), outs(1:6))), 'brevane lambda<0, X1 zero: NaN in outputs 1..6');
expect_true(all(cellfun(@(z) all(isfinite(z([1, 5]))), outs(1:6))), 'brevane lambda<0: other elements finite');

%% brevane: a NaN real part spreads to the real parts of every output, T NaN
W1 = X1; W1(1, 2) = complex(NaN, 0.5);
[outs{1:7}] = brevane(W1, X2, X3, 0.3, 8);
expect_true(all(cellfun(@(z) isnan(real(z(1, 2))) && imag(z(1, 2)) == 0, outs(1:6))), ...
            'brevane NaN real part: real parts NaN, imaginary parts 0 in outputs 1..6');
expect_true(isnan(outs{7}), 'brevane NaN real part: T NaN');

%% corbiel: the worked element (a = 1, b = -0.5, n = 8)
[z1, z2, z3] = corbiel(1 + 2i, 0.5 - 1i, -2 + 0.5i, 0, 1, -0.5, 8);
expect_close([z1 z2 z3], [1.89725 - 3.215125i, 0.8844 + 1.7688i, -3.40825 - 0.562375i], 1e-9, ...
             'corbiel lambda=0 worked values');
[z1, z2, z3, p1, p2, p3] = corbiel(1 + 2i, 0.5 - 1i, -2 + 0.5i, 1, 1, -0.5, 8);
expected = [0.9946674306 - 2.334358745i, 0.3408265493 + 0.7234027366i, -2.267440030 - 0.6892066011i, ...
            1.924504708 + 3.396415224i, 1.156128050 - 2.453876311i, -3.609180551 + 0.6056567100i];
got = [z1 z2 z3 p1 p2 p3];
for j = 1:6
  expect_digits(real(got(j)), real(expected(j)), 10, 'corbiel lambda=1: real part of output %d', j);
  expect_digits(imag(got(j)), imag(expected(j)), 10, 'corbiel lambda=1: imag part of output %d', j);
end

%% corbiel: lambda = 0 gives L applied to the conjugated inputs; identity for the tuned weights
weights = [1, 0; 1, -0.5; 0.5895, -0.2586];
for i = 1:rows(weights)
  a = weights(i, 1); b = weights(i, 2);
  L11 = 0.6725 * (3*a + b) + 0.083 * (a + 3*b);
  L13 = 0.6725 * (a + 3*b) + 0.083 * (3*a + b);
  L22 = 4 * 0.2948 * (a - b);
  [z1, z2, z3] = corbiel(X1, X2, X3, 0, a, b, 8);
  expect_close(z1(:) ./ scale, conj(L11*X1(:) + L13*X3(:)) ./ scale, 1e-8, 'corbiel a=%g b=%g lambda=0: Z1', a, b);
  expect_close(z2(:) ./ scale, conj(L22*X2(:)) ./ scale, 1e-8, 'corbiel a=%g b=%g lambda=0: Z2', a, b);
  expect_close(z3(:) ./ scale, conj(L13*X1(:) + L11*X3(:)) ./ scale, 1e-8, 'corbiel a=%g b=%g lambda=0: Z3', a, b);
end
[z1, z2, z3] = corbiel(X1, X2, X3, 0, 0.5895, -0.2586, 8);
expect_close([z1(:); z2(:); z3(:)] ./ [scale; scale; scale], conj([X1(:); X2(:); X3(:)]) ./ [scale; scale; scale], ...
             2e-4, 'corbiel tuned weights lambda=0: the conjugated inputs');

%% corbiel n = 1: output 4 is a X1 + b X3 shrunk; Z2 NaN; Z1, Z3 infinite with the signs of conj(P1)
[z1, z2, z3, p1, p2, p3] = corbiel(Y1, Y2, Y3, lambda, 1, -0.5, 1);
r = Y1 - 0.5 * Y3;
expect_close(p1, max(0, abs(r) - lambda) ./ abs(r) .* r, 1e-15, 'corbiel n=1: P1 = shrunk a X1 + b X3');
expect_true(all([p2(:); p3(:)] == 0) && all_nan(z2), 'corbiel n=1: P2 = P3 = 0, Z2 NaN');
for part = {@real, @imag}
  take = part{1};
  nonzero = take(p1) ~= 0;
  s = sign(take(conj(p1(nonzero))));
  expect_true(all(isinf(take(z1(nonzero)))) && all(sign(take(z1(nonzero))) == s) && ...
              all(isinf(take(z3(nonzero)))) && all(sign(take(z3(nonzero))) == s), ...
              'corbiel n=1: Z1 and Z3 infinite with the signs of conj(P1) (%s)', func2str(take));
end

%% corbiel: a = b makes X2 irrelevant; lambda = 0 gives conj(3.022 a (X1 + X3))
[o1, o2, o3, o4, o5, o6] = corbiel(X1, X2, X3, 0.4, 0.7, 0.7, 8);
[q1, q2, q3, q4, q5, q6] = corbiel(X1, 5 * X2 + 1i, X3, 0.4, 0.7, 0.7, 8);
expect_true(isequal({o1, o2, o3, o4, o5, o6}, {q1, q2, q3, q4, q5, q6}), 'corbiel a=b: X2 has no effect');
[z1, ~, z3] = corbiel(X1, X2, X3, 0, 0.7, 0.7, 8);
expected = conj(3.022 * 0.7 * (X1 + X3));
expect_close(z1(:) ./ scale, expected(:) ./ scale, 1e-9, 'corbiel a=b lambda=0: Z1');
expect_close(z3(:) ./ scale, expected(:) ./ scale, 1e-9, 'corbiel a=b lambda=0: Z3');

%% corbiel: a = b = 0 gives zero responses
for n = [2, 8]
  [z1, z2, z3, p1, p2, p3] = corbiel(X1, X2, X3, 0, 0, 0, n);
  expect_true(all([z1(:); z2(:); z3(:); p1(:); p2(:); p3(:)] == 0), 'corbiel a=b=0 n=%d: all zero', n);
end
[z1, z2, z3, p1, p2, p3] = corbiel(X1, X2, X3, 0, 0, 0, 1);
expect_true(all_nan(z1) && all_nan(z2) && all_nan(z3) && all([p1(:); p2(:); p3(:)] == 0), 'corbiel a=b=0 n=1: Z NaN, P zero');
[outs{1:6}] = corbiel(X1, X2, X3, -1, 0, 0, 8);
expect_true(all(cellfun(all_nan, outs(1:6))), 'corbiel a=b=0 lambda<0: all six NaN');

%% corbiel with a = 1, b = 0: the back-projection sums of brevane
[~, ~, ~, c4, c5, c6] = corbiel(X1, X2, X3, 0.6, 1, 0, 8);
[~, ~, ~, b4, b5, b6] = brevane(X1, X2, X3, 0.6, 8);
expect_close([c4(:); c5(:); c6(:)] ./ [scale; scale; scale], [b4(:); b5(:); b6(:)] ./ [scale; scale; scale], 1e-13, ...
             'corbiel a=1 b=0: outputs 4..6 equal brevane''s');

%% tamzolt: lambda = 0 reconstructs for n = 5 and n >= 7
X4 = randc(4, 6);
scale4 = largest(X1, X2, X3, X4);
for n = [5, 7, 16]
  [z1, z2, z3, z4] = tamzolt(X1, X2, X3, X4, 0, n);
  got = [z1(:); z2(:); z3(:); z4(:)] ./ repmat(scale4, 4, 1);
  expect_close(got, conj([X1(:); X2(:); X3(:); X4(:)]) ./ repmat(scale4, 4, 1), 1e-9, 'tamzolt n=%d lambda=0: conj(X)', n);
end

%% tamzolt: J = (1/S)/9 for small and general n
J_expected = {1, 1/9; 2, 1/18; 3, (32/33)/9; 4, 1/18; 5, 16/225; 6, (16/33)/9; 7, 16/315; 12, 16/540; 100, 16/4500};
for i = 1:rows(J_expected)
  n = J_expected{i, 1};
  [~, ~, ~, ~, ~, ~, ~, ~, ~, J] = tamzolt(X1, X2, X3, X4, 0.2, n);
  expect_close(J / J_expected{i, 2}, 1, 1e-9, 'tamzolt n=%d: J', n);
end
[~, ~, ~, ~, ~, ~, ~, ~, ~, J] = tamzolt(X1, X2, X3, X4, 0.2, 1);
expect_bits(J, 1/9, 'tamzolt n=1: J = 1/9 exactly');

%% tamzolt n = 1: P1 = t_0, Z1 = conj(1.25 t_0), Z3 = conj(-(5/12) t_0), Z2 = Z4 = 0
[z1, z2, z3, z4, p1, p2, p3, p4] = tamzolt(Y1, Y2, Y3, Y2, lambda, 1);
t0 = max(0, abs(Y1) - lambda) ./ abs(Y1) .* Y1;
expect_close(p1, t0, 1e-15, 'tamzolt n=1: P1 = t_0');
expect_true(all([p2(:); p3(:); p4(:); z2(:); z4(:)] == 0), 'tamzolt n=1: P2..P4, Z2, Z4 zero');
expect_close(z1, conj(1.25 * t0), 1e-14, 'tamzolt n=1: Z1 = conj(1.25 t_0)');
expect_close(z3, conj(-(5/12) * t0), 1e-14, 'tamzolt n=1: Z3 = conj(-(5/12) t_0)');

%% tamzolt: lambda above every magnitude zeroes the element, T still counts it
[outs{1:10}] = tamzolt(X1, X2, X3, X4, 1e6, 9);
expect_true(all(cellfun(@(z) all(z(:) == 0), outs(1:8))), 'tamzolt lambda large: outputs 1..8 zero');
[~, ~, ~, ~, ~, ~, ~, ~, t0, J0] = tamzolt(X1, X2, X3, X4, 0, 9);
expect_bits(outs{9}, t0, 'tamzolt: T does not depend on lambda');
expect_bits(outs{10}, J0, 'tamzolt: J does not depend on lambda');

%% All four: an empty argument 1 gives empty matrices of its size; scalars still come
for sz = {[0, 3], [4, 0], [0, 0]}
  E = complex(zeros(sz{1}));
  [z1, z2] = shrink(E, E, 1);
  expect_true(isequal(size(z1), sz{1}) && isequal(size(z2), sz{1}), 'shrink empty %s: sizes', mat2str(sz{1}));
  [outs{1:7}] = brevane(E, E, E, 1, 8);
  expect_true(all(cellfun(@(z) isequal(size(z), sz{1}), outs(1:6))) && outs{7} == 0, 'brevane empty %s', mat2str(sz{1}));
  [outs{1:6}] = corbiel(E, E, E, 1, 1, 0, 8);
  expect_true(all(cellfun(@(z) isequal(size(z), sz{1}), outs(1:6))), 'corbiel empty %s', mat2str(sz{1}));
  [outs{1:10}] = tamzolt(E, E, E, E, 1, 9);
  expect_true(all(cellfun(@(z) isequal(size(z), sz{1}), outs(1:8))) && outs{9} == 0, 'tamzolt empty %s', mat2str(sz{1}));
  expect_bits(outs{10}, J0, 'tamzolt empty %s: J computed from n', mat2str(sz{1}));
end

finish_test('test_values');
