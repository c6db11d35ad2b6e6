# Runs shrink, brevane, corbiel and tamzolt on a table of cases and checks every output bit for bit against reference.py.
# Usage: python3 compare.py octave <octave-cli> <octave-mex-dir> <work-dir> [--quick] [--seed=N]
#        python3 compare.py linux <mexa64-dir> [--quick] [--seed=N]
# The Octave side goes through run_cases.m; the Linux side loads our .mexa64 files and
# host libraries (libmx.so, libmex.so) with ctypes and calls mexFunction directly.
import ctypes
import math
import os
import random
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

FUNCTIONS = {  # id, arrays, scalar count, output names
    'shrink': (1, 2, ['Z1', 'Z2']),
    'brevane': (2, 3, ['Z1', 'Z2', 'Z3', 'P1', 'P2', 'P3', 'T']),
    'corbiel': (3, 3, ['Z1', 'Z2', 'Z3', 'P1', 'P2', 'P3']),
    'tamzolt': (4, 4, ['Z1', 'Z2', 'Z3', 'Z4', 'P1', 'P2', 'P3', 'P4', 'T', 'J']),
}
N_VALUES = [-1, 0, 1, 2, 3, 4, 5, 7, 8, 16, 50, 100, 180, 7.9, -0.5, math.nan, 3e9]
LAMBDAS = [0.0, 0.3, 1.0, -0.5, math.inf, math.nan]
WEIGHTS = [(1.0, -0.5), (0.5895, -0.2586), (1.0, 0.0), (0.0, 0.0), (2.0, 2.0)]
SIZES = [(1, 1), (1, 3), (2, 2), (3, 1), (4, 3), (7, 5)]
SPECIALS = [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 1e200, -1e200, 1e155,
            5e-324, -2.5e-310, 1e-160, 2.2250738585072014e-308]


def bits(x):
    return struct.pack('<d', x).hex()


def same(x, y):
    if x != x and y != y:
        return True
    return struct.pack('<d', x) == struct.pack('<d', y)


def make_arrays(rng, count, m, n, special):
    size = m * n
    scale = rng.choice([1.0, 1.0, 1.0, 1e-3, 1e3])
    arrays = [[(rng.gauss(0, 1) * scale, rng.gauss(0, 1) * scale) for _ in range(size)]
              for _ in range(count)]
    if special and size:
        # Whole-zero elements, then special values dropped into random parts.
        e = rng.randrange(size)
        for a in arrays:
            a[e] = (0.0, 0.0)
        for _ in range(rng.randint(1, 2 * count)):
            a = rng.randrange(count)
            e = rng.randrange(size)
            re, im = arrays[a][e]
            v = rng.choice(SPECIALS)
            arrays[a][e] = (v, im) if rng.random() < 0.5 else (re, v)
    return arrays


def build_cases(quick, seed):
    rng = random.Random(seed)
    cases = []
    # A magnitude exactly at the threshold: with one direction the response is X1 itself.
    for re, im in ((3.0, 4.0), (0.1, 0.2), (-1e-3, 7.0)):
        lam = math.sqrt(re * re + im * im)
        one = [[(re, im)], [(0.5, -0.25)], [(-2.0, 1.0)], [(0.75, 0.125)]]
        cases.append(('brevane', one[:3], 1, 1, [lam, 1]))
        cases.append(('tamzolt', one, 1, 1, [lam, 1]))
        cases.append(('corbiel', one[:3], 1, 1, [lam, 1.0, 0.0, 1]))
    # Responses beyond the square root's range, and all-zero elements with lambda < 0.
    big = [[(1e160, 1e160), (0.0, 0.0)], [(-1e160, 3.0), (0.0, 0.0)], [(2.0, 1e170), (0.0, 0.0)],
           [(1.0, 1.0), (0.0, 0.0)]]
    for lam in (1.0, -0.5, math.inf):
        cases.append(('shrink', big[:2], 1, 2, [lam]))
        cases.append(('brevane', big[:3], 2, 1, [lam, 16]))
        cases.append(('tamzolt', big, 2, 1, [lam, 16]))
        cases.append(('corbiel', big[:3], 1, 2, [lam, 0.5895, -0.2586, 16]))
    for lam in LAMBDAS:
        for special in (False, True):
            m, n = rng.choice(SIZES)
            cases.append(('shrink', make_arrays(rng, 2, m, n, special), m, n, [lam]))
    for m, n in SIZES + [(0, 3)]:
        cases.append(('shrink', make_arrays(rng, 2, m, n, False), m, n, [rng.choice(LAMBDAS)]))
    cases.append(('shrink', [[(1.0, 2.0)], [(3.0, -1.0)]], 1, 1, [0.0]))
    cases.append(('shrink', [[(1.0, 2.0)], [(3.0, -1.0)]], 1, 1, [1.0]))
    n_values = N_VALUES if not quick else [-1, 0, 1, 2, 4, 5, 8, 50, 7.9, math.nan]
    for nv in n_values:
        for lam in LAMBDAS:
            for special in (False, True):
                for name in ('brevane', 'tamzolt'):
                    count = FUNCTIONS[name][1]
                    m, n = rng.choice(SIZES)
                    cases.append((name, make_arrays(rng, count, m, n, special), m, n, [lam, nv]))
                for a, b in WEIGHTS:
                    if quick and special:
                        continue
                    m, n = rng.choice(SIZES)
                    cases.append(('corbiel', make_arrays(rng, 3, m, n, special), m, n,
                                  [lam, a, b, nv]))
    for name in ('brevane', 'tamzolt', 'corbiel'):
        count = FUNCTIONS[name][1]
        extra = [1.0, -0.5] if name == 'corbiel' else []
        cases.append((name, make_arrays(rng, count, 0, 3, False), 0, 3, [0.3] + extra + [8]))
        cases.append((name, make_arrays(rng, count, 2, 0, False), 2, 0, [0.3] + extra + [-3.2]))
    x = [[(1.0, 2.0)], [(0.5, -1.0)], [(-2.0, 0.5)]]
    cases.append(('corbiel', x, 1, 1, [0.0, 1.0, -0.5, 8]))
    cases.append(('corbiel', x, 1, 1, [1.0, 1.0, -0.5, 8]))
    return cases


def write_cases(cases, path):
    with open(path, 'wb') as f:
        for name, arrays, m, n, scalars in cases:
            vals = [float(FUNCTIONS[name][0]), float(m), float(n)]
            for a in arrays:
                vals += [v[0] for v in a] + [v[1] for v in a]
            vals += scalars
            f.write(struct.pack('<%dd' % len(vals), *vals))


def read_results(cases, path):
    data = open(path, 'rb').read()
    pos = 0
    results = []

    def take(count):
        nonlocal pos
        out = struct.unpack_from('<%dd' % count, data, pos)
        pos += 8 * count
        return list(out)

    for name, _, _, _, _ in cases:
        outs = []
        for _ in FUNCTIONS[name][2]:
            flag, count = take(2)
            count = int(count)
            outs.append((flag != 0.0, take(count), take(count)))
        results.append(outs)
    if pos != len(data):
        raise RuntimeError('results file has %d trailing bytes' % (len(data) - pos))
    return results


def run_linux(cases, mex_dir):
    mode = ctypes.RTLD_GLOBAL
    mx = ctypes.CDLL(os.path.join(mex_dir, 'libmx.so'), mode=mode)
    ctypes.CDLL(os.path.join(mex_dir, 'libmex.so'), mode=mode)
    P = ctypes.c_void_p
    dp = ctypes.POINTER(ctypes.c_double)
    mx.hostCreateComplexMatrix.restype = P
    mx.hostCreateComplexMatrix.argtypes = [ctypes.c_size_t, ctypes.c_size_t, dp, dp]
    mx.mxCreateDoubleScalar.restype = P
    mx.mxCreateDoubleScalar.argtypes = [ctypes.c_double]
    for f in ('mxGetM', 'mxGetN'):
        getattr(mx, f).restype = ctypes.c_size_t
        getattr(mx, f).argtypes = [P]
    for f in ('mxGetPr', 'mxGetPi'):
        getattr(mx, f).restype = dp
        getattr(mx, f).argtypes = [P]
    mx.mxIsComplex.restype = ctypes.c_bool
    mx.mxIsComplex.argtypes = [P]
    mx.hostDestroyArray.restype = None
    mx.hostDestroyArray.argtypes = [P]
    entry = {}
    for name in FUNCTIONS:
        lib = ctypes.CDLL(os.path.join(mex_dir, name + '.mexa64'))
        fn = lib.mexFunction
        fn.restype = None
        fn.argtypes = [ctypes.c_int, ctypes.POINTER(P), ctypes.c_int, ctypes.POINTER(P)]
        entry[name] = fn
    results = []
    for name, arrays, m, n, scalars in cases:
        args = []
        for a in arrays:
            re = (ctypes.c_double * max(len(a), 1))(*[v[0] for v in a])
            im = (ctypes.c_double * max(len(a), 1))(*[v[1] for v in a])
            args.append(mx.hostCreateComplexMatrix(m, n, re, im))
        args += [mx.mxCreateDoubleScalar(s) for s in scalars]
        nout = len(FUNCTIONS[name][2])
        prhs = (P * len(args))(*args)
        plhs = (P * nout)()
        entry[name](nout, plhs, len(args), prhs)
        outs = []
        for j in range(nout):
            z = plhs[j]
            if not z:
                raise RuntimeError('%s left output %d unassigned' % (name, j + 1))
            count = mx.mxGetM(z) * mx.mxGetN(z)
            pr = mx.mxGetPr(z)
            re = [pr[e] for e in range(count)]
            if mx.mxIsComplex(z):
                pi = mx.mxGetPi(z)
                outs.append((True, re, [pi[e] for e in range(count)]))
            else:
                outs.append((False, re, [0.0] * count))
            mx.hostDestroyArray(z)
        for a in args:
            mx.hostDestroyArray(a)
        results.append(outs)
    return results


def reference_outputs(name, arrays, scalars):
    outs = getattr(reference, name)(*arrays, *scalars)
    flat = []
    for o in outs:
        if isinstance(o, float):
            flat.append(([o], [0.0]))
        else:
            flat.append(([v[0] for v in o], [v[1] for v in o]))
    return flat


def describe(name, m, n, scalars):
    return '%s %dx%d scalars=%s' % (name, m, n, [repr(s) for s in scalars])


def main():
    quick = '--quick' in sys.argv
    seed = 20261222
    argv = []
    for a in sys.argv[1:]:
        if a.startswith('--seed='):
            seed = int(a[7:])
        elif a != '--quick':
            argv.append(a)
    cases = build_cases(quick, seed)
    if argv[0] == 'octave':
        octave, mex_dir, work = argv[1:4]
        here = os.path.dirname(os.path.abspath(__file__))
        os.makedirs(work, exist_ok=True)
        cases_path = os.path.join(work, 'cases.bin')
        results_path = os.path.join(work, 'results.bin')
        write_cases(cases, cases_path)
        if os.path.exists(results_path):
            os.remove(results_path)
        subprocess.run([octave, '--norc', '--no-history', '--no-window-system',
                        os.path.join(here, 'run_cases.m'), mex_dir, cases_path, results_path],
                       check=True)
        results = read_results(cases, results_path)
    elif argv[0] == 'linux':
        results = run_linux(cases, argv[1])
    else:
        raise SystemExit('first argument: octave or linux')

    compared = unsigned_zero = mismatches = 0
    for (name, arrays, m, n, scalars), got in zip(cases, results):
        want = reference_outputs(name, arrays, scalars)
        for out_name, (is_complex, gre, gim), (wre, wim) in zip(FUNCTIONS[name][2], got, want):
            problems = []
            if len(gre) != len(wre):
                problems.append('element count %d, expected %d' % (len(gre), len(wre)))
            else:
                for e in range(len(wre)):
                    if not same(gre[e], wre[e]):
                        problems.append('re[%d] got %s want %s' % (e, bits(gre[e]), bits(wre[e])))
                    # Octave hands back a complex result whose imaginary parts are all
                    # zero as a real array, which loses the signs of those zeros; the
                    # Linux side never narrows, so there every sign is checked.
                    if not is_complex and out_name not in ('T', 'J'):
                        if wim[e] != 0.0:
                            problems.append('im[%d] got real array, want %s' % (e, bits(wim[e])))
                        unsigned_zero += 1
                    elif not same(gim[e], wim[e]):
                        problems.append('im[%d] got %s want %s' % (e, bits(gim[e]), bits(wim[e])))
                    compared += 2
            if problems:
                mismatches += len(problems)
                print('MISMATCH %s output %s: %s' % (describe(name, m, n, scalars), out_name,
                                                     '; '.join(problems[:6])))
    print('independent reference: %d calls, %d values compared, %d zero imaginary parts '
          'compared without sign, %d mismatches' % (len(cases), compared, unsigned_zero, mismatches))
    return 1 if mismatches else 0


if __name__ == '__main__':
    sys.exit(main())
