# Plain-Python model of shrink, brevane, corbiel and tamzolt, one rounded double operation at a time, used to check the MEX builds bit for bit.
import math

kPiApprox = 3.1415926535
INT32_MIN = -2147483648
INT32_MAX = 2147483647


def div(x, y):
    # IEEE division; Python raises on a zero divisor instead of giving inf/NaN.
    if y == 0.0:
        if x != x or x == 0.0:
            return math.nan
        neg = (math.copysign(1.0, x) < 0) != (math.copysign(1.0, y) < 0)
        return -math.inf if neg else math.inf
    return x / y


def direction_count(value):
    """Truncate a double toward zero to int32; NaN or out of range -> INT32_MIN."""
    value = float(value)
    if value != value or math.isinf(value):
        return INT32_MIN
    t = math.trunc(value)
    if t < INT32_MIN or t > INT32_MAX:
        return INT32_MIN
    return int(t)


def build_direction_table(n, divisor=None):
    """Cosines and sines of theta_k = ((k * 2.0) / n) * kPiApprox, k = 0..n-1."""
    if n <= 0:
        return [], []
    nd = float(n) if divisor is None else divisor
    cs, ss = [], []
    for k in range(n):
        theta = ((float(k) * 2.0) / nd) * kPiApprox
        cs.append(math.cos(theta))
        ss.append(math.sin(theta))
    return cs, ss


def shrink_factor(m, lam):
    d = m - lam
    if not d > 0:
        d = 0.0
    if m > lam:
        return div(d, m)
    return 0.0


def magnitude(re, im):
    return math.sqrt(re * re + im * im)


def shrink(A, B, lam):
    """A, B: lists of (re, im). Returns Z1, Z2 as lists of (re, im)."""
    cs, ss = build_direction_table(50, 50.0)
    S = 0.0
    for c in cs:
        S = S + c * c
    g = div(1.0, S)
    Z1, Z2 = [], []
    for (ar, ai), (br, bi) in zip(A, B):
        p1r = p1i = p2r = p2i = 0.0
        for c, s in zip(cs, ss):
            rr = c * ar + s * br
            ri = c * ai + s * bi
            f = shrink_factor(magnitude(rr, ri), lam)
            tr = rr * f
            ti = ri * f
            p1r = p1r + tr * c
            p1i = p1i + ti * c
            p2r = p2r + tr * s
            p2i = p2i + ti * s
        Z1.append((g * p1r, -(g * p1i)))
        Z2.append((g * p2r, -(g * p2i)))
    return Z1, Z2


def brevane(X1, X2, X3, lam, n_arg):
    n = direction_count(n_arg)
    cs, ss = build_direction_table(n)
    S = 0.0
    for c, s in zip(cs, ss):
        S = S + ((c * c) * s) * s
    g = div(1.0, S)
    T = 0.0
    Z = [[], [], []]
    P = [[], [], []]
    for e in range(len(X1)):
        x1, x2, x3 = X1[e], X2[e], X3[e]
        p = [[0.0, 0.0], [0.0, 0.0], [0.0, 0.0]]
        for c, s in zip(cs, ss):
            r = [((c * x1[q]) * c + (s * x3[q]) * s) + ((x2[q] * 2.0) * s) * c for q in (0, 1)]
            m = magnitude(r[0], r[1])
            T = T + m
            f = shrink_factor(m, lam)
            t = [r[0] * f, r[1] * f]
            for q in (0, 1):
                p[0][q] = p[0][q] + (t[q] * c) * c
                p[1][q] = p[1][q] + ((t[q] * 2.0) * c) * s
                p[2][q] = p[2][q] + (t[q] * s) * s
        raw = [[p[0][q] * 0.375 - p[2][q] * 0.125 for q in (0, 1)],
               [p[1][q] * 0.25 for q in (0, 1)],
               [p[2][q] * 0.375 - p[0][q] * 0.125 for q in (0, 1)]]
        for j in range(3):
            Z[j].append((g * raw[j][0], -(g * raw[j][1])))
            P[j].append((p[j][0], p[j][1]))
    return Z[0], Z[1], Z[2], P[0], P[1], P[2], T


def corbiel(X1, X2, X3, lam, a, b, n_arg):
    n = direction_count(n_arg)
    cs, ss = build_direction_table(n)
    S = 0.0
    for c, s in zip(cs, ss):
        S = S + ((c * c) * s) * s
    g = div(1.0, S)
    d = a - b
    Z = [[], [], []]
    P = [[], [], []]
    for e in range(len(X1)):
        x1, x2, x3 = X1[e], X2[e], X3[e]
        p = [[0.0, 0.0], [0.0, 0.0], [0.0, 0.0]]
        for c, s in zip(cs, ss):
            w1 = (a * c) * c + (b * s) * s
            w3 = (b * c) * c + (a * s) * s
            r = [(w1 * x1[q] + w3 * x3[q]) + (((x2[q] * 2.0) * d) * s) * c for q in (0, 1)]
            f = shrink_factor(magnitude(r[0], r[1]), lam)
            t = [r[0] * f, r[1] * f]
            for q in (0, 1):
                p[0][q] = (t[q] * c) * c + p[0][q]
                p[2][q] = (t[q] * s) * s + p[2][q]
                p[1][q] = ((t[q] * 2.0) * c) * s + p[1][q]
        raw = [[p[0][q] * 0.6725 + p[2][q] * 0.083 for q in (0, 1)],
               [p[1][q] * 0.2948 for q in (0, 1)],
               [p[2][q] * 0.6725 + p[0][q] * 0.083 for q in (0, 1)]]
        for j in range(3):
            Z[j].append((g * raw[j][0], -(g * raw[j][1])))
            P[j].append((p[j][0], p[j][1]))
    return Z[0], Z[1], Z[2], P[0], P[1], P[2]


def tamzolt(X1, X2, X3, X4, lam, n_arg):
    n = direction_count(n_arg)
    cs, ss = build_direction_table(n)
    S = 0.0
    for c in cs:
        S = S + c * c * c * c * c * c
    J = div(div(1.0, S), 9.0)
    T = 0.0
    Z = [[], [], [], []]
    P = [[], [], [], []]
    for e in range(len(X1)):
        x1, x2, x3, x4 = X1[e], X2[e], X3[e], X4[e]
        p = [[0.0, 0.0] for _ in range(4)]
        for c, s in zip(cs, ss):
            r = []
            for q in (0, 1):
                t1 = x1[q] * c * c * c
                t2 = x2[q] * 3.0 * c * c * s
                t3 = x3[q] * 3.0 * s * s * c
                t4 = x4[q] * s * s * s
                r.append(((t1 + t4) + t2) + t3)
            m = magnitude(r[0], r[1])
            T = T + m
            f = shrink_factor(m, lam)
            t = [r[0] * f, r[1] * f]
            for q in (0, 1):
                p[0][q] = p[0][q] + t[q] * c * c * c
                p[1][q] = p[1][q] + t[q] * 3.0 * c * c * s
                p[2][q] = p[2][q] + t[q] * 3.0 * s * s * c
                p[3][q] = p[3][q] + t[q] * s * s * s
        raw = [[11.25 * p[0][q] - 3.75 * p[2][q] for q in (0, 1)],
               [6.25 * p[1][q] - 3.75 * p[3][q] for q in (0, 1)],
               [6.25 * p[2][q] - 3.75 * p[0][q] for q in (0, 1)],
               [11.25 * p[3][q] - 3.75 * p[1][q] for q in (0, 1)]]
        for j in range(4):
            Z[j].append((J * raw[j][0], -(J * raw[j][1])))
            P[j].append((p[j][0], p[j][1]))
    return Z[0], Z[1], Z[2], Z[3], P[0], P[1], P[2], P[3], T, J
