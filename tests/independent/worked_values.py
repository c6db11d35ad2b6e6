# Checks reference.py against the documented worked values of shrink and corbiel and the documented normalisation sums.
import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference as ref  # noqa: E402

failures = []


def close(label, got, want, tol=None, digits=None):
    if digits is not None:
        ok = float('%.*g' % (digits, got)) == float('%.*g' % (digits, want))
    else:
        ok = abs(got - want) <= tol
    print('%-4s %-40s got %.17g want %r' % ('ok' if ok else 'FAIL', label, got, want))
    if not ok:
        failures.append(label)


def check_complex(label, z, want, **kw):
    close(label + ' re', z[0], want.real, **kw)
    close(label + ' im', z[1], want.imag, **kw)


# shrink, A = 1 + 2i, B = 3 - 1i, to 13 significant digits.
for lam, z1, z2 in ((0.0, 1.000000000011 - 1.999999999996j, 3.000000000174 + 1.000000000050j),
                    (1.0, 0.6318319708525 - 1.172833071689j, 1.986326782637 + 0.6318319708738j)):
    Z1, Z2 = ref.shrink([(1.0, 2.0)], [(3.0, -1.0)], lam)
    check_complex('shrink lambda=%g Z1' % lam, Z1[0], z1, digits=13)
    check_complex('shrink lambda=%g Z2' % lam, Z2[0], z2, digits=13)

cs, ss = ref.build_direction_table(50, 50.0)
S = 0.0
for c in cs:
    S = S + c * c
close('shrink S', S, 24.99999999929, digits=13)
close('shrink g', 1.0 / S, 0.0400000000011, digits=12)

# corbiel, a = 1, b = -0.5, n = 8, X1 = 1 + 2i, X2 = 0.5 - 1i, X3 = -2 + 0.5i.
X = [[(1.0, 2.0)], [(0.5, -1.0)], [(-2.0, 0.5)]]
out = ref.corbiel(*X, 0.0, 1.0, -0.5, 8)
for name, z, want in zip(('Z1', 'Z2', 'Z3'), out[:3],
                         (1.89725 - 3.215125j, 0.8844 + 1.7688j, -3.40825 - 0.562375j)):
    check_complex('corbiel lambda=0 ' + name, z[0], want, tol=1e-9)
out = ref.corbiel(*X, 1.0, 1.0, -0.5, 8)
wants = (0.9946674306 - 2.334358745j, 0.3408265493 + 0.7234027366j, -2.267440030 - 0.6892066011j,
         1.924504708 + 3.396415224j, 1.156128050 - 2.453876311j, -3.609180551 + 0.6056567100j)
for name, z, want in zip(('Z1', 'Z2', 'Z3', 'P1', 'P2', 'P3'), out, wants):
    check_complex('corbiel lambda=1 ' + name, z[0], want, digits=10)


def second_degree_sum(n):
    cs, ss = ref.build_direction_table(n)
    S = 0.0
    for c, s in zip(cs, ss):
        S = S + ((c * c) * s) * s
    return S


close('S2 n=1', second_degree_sum(1), 0.0, tol=0.0)
close('S2 n=2', second_degree_sum(2), 8.1e-21, digits=2)
close('S2 n=4', second_degree_sum(4), 2.8e-20, digits=2)
close('S2 n=100', second_degree_sum(100), 12.5000000004, digits=12)
for n in (3, 5, 7, 8, 50, 180):
    close('S2 n=%d relative to n/8' % n, second_degree_sum(n) / (n / 8.0), 1.0, tol=1e-10)


def third_degree_sum(n):
    cs, _ = ref.build_direction_table(n)
    S = 0.0
    for c in cs:
        S = S + c * c * c * c * c * c
    return S


for n, want in ((1, 1.0), (2, 2.0), (4, 2.0), (3, 33.0 / 32.0), (6, 33.0 / 16.0)):
    # kPiApprox moves these sums in about the eleventh significant digit.
    close('S3 n=%d' % n, third_degree_sum(n), want, tol=1e-10 * want)
for n in (5, 7, 8, 16, 50, 180):
    close('S3 n=%d relative to 5n/16' % n, third_degree_sum(n) / (5.0 * n / 16.0), 1.0, tol=1e-10)
J = ref.tamzolt([(1.0, 0.0)], [(0.0, 0.0)], [(0.0, 0.0)], [(0.0, 0.0)], 0.0, 1)[-1]
close('tamzolt J n=1', J, 1.0 / 9.0, tol=0.0)

for value, want in ((7.9, 7), (-0.5, 0), (-3.2, -3), (math.nan, -2147483648), (3e9, -2147483648),
                    (-2147483648.9, -2147483648), (2147483647.9, 2147483647), (-2147483649.0, -2147483648)):
    got = ref.direction_count(value)
    print('%-4s direction count %r -> %d' % ('ok' if got == want else 'FAIL', value, got))
    if got != want:
        failures.append('direction count %r' % value)

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
