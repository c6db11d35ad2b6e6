/* The MEX file a lab would write for one of the four functions (LAB_FUNCTION 1 to 4): the same maths element by element, its element loop on every core when built with OpenMP; scripts/bench.sh compares our functions with it. */
/*
 * Built by scripts/bench.sh with mkoctfile --mex -R2018a (interleaved
 * complex), -ffp-contract=off, with OpenMP (the lab's parallel version,
 * in the loop tables) and with LAB_SERIAL (the plain scalar MEX of the 1x1
 * table: the same loop, no parallel region). LAB_FUNCTION: 1 shrink (A, B, lambda; 50 directions), 2
 * brevane (X1, X2, X3, lambda, n), 3 corbiel (X1, X2, X3, lambda, a, b, n),
 * 4 tamzolt (X1, X2, X3, X4, lambda, n). Outputs as ours: the components,
 * then the sums P, then brevane's and tamzolt's T (and tamzolt's J); only the
 * requested ones are created. Not a reference: the directions are those of
 * bench/octave/NAME_vectorised.m, the bits are not ours.
 */
#include <math.h>
#include <stdlib.h>

#include "mex.h"

#define MAX_OUT 8 /* complex outputs: components and sums */

static void fail(const char* text) { mexErrMsgIdAndTxt("lab:args", "%s", text); }

/* A complex double argument, or an all-zero stand-in when it is real. */
static const mxComplexDouble* complex_input(const mxArray* a, size_t count, mxComplexDouble** owned) {
  if (!mxIsDouble(a) || mxGetNumberOfElements(a) != count) fail("inputs: double arrays of one size");
  if (mxIsComplex(a)) return mxGetComplexDoubles(a);
  *owned = (mxComplexDouble*)mxCalloc(count ? count : 1, sizeof(mxComplexDouble));
  const double* re = mxGetDoubles(a);
  for (size_t e = 0; e < count; ++e) (*owned)[e].real = re[e];
  return *owned;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const int f = LAB_FUNCTION;
  const int inputs = f == 1 ? 2 : f == 4 ? 4 : 3;
  const int components = inputs;
  const int sums = f == 1 ? 0 : inputs;
  const int wanted_nrhs = f == 1 ? 3 : f == 3 ? 7 : inputs + 2;
  if (nrhs != wanted_nrhs) fail("wrong number of arguments");
  const size_t count = mxGetNumberOfElements(prhs[0]);
  const mxComplexDouble* x[4] = {0, 0, 0, 0};
  mxComplexDouble* owned[4] = {0, 0, 0, 0};
  for (int j = 0; j < inputs; ++j) x[j] = complex_input(prhs[j], count, &owned[j]);
  const double lambda = mxGetScalar(prhs[inputs]);
  const double a = f == 3 ? mxGetScalar(prhs[4]) : 0.0, b = f == 3 ? mxGetScalar(prhs[5]) : 0.0;
  const int n = f == 1 ? 50 : (int)mxGetScalar(prhs[nrhs - 1]);
  if (n < 0 || n > 100000) fail("n out of range");

  /* Direction weights: v[k][j] multiplies input j in the response and the
     response in sum j. */
  double (*v)[4] = (double (*)[4])mxCalloc((size_t)(n ? n : 1), sizeof *v);
  double wsum = 0.0;
  for (int k = 0; k < n; ++k) {
    const double theta = (k * 2.0 / n) * 3.1415926535, c = cos(theta), s = sin(theta);
    if (f == 1) { v[k][0] = c; v[k][1] = s; wsum += c * c; }
    if (f == 2 || f == 3) { v[k][0] = c * c; v[k][1] = 2 * c * s; v[k][2] = s * s; wsum += c * c * s * s; }
    if (f == 4) { v[k][0] = c * c * c; v[k][1] = 3 * c * c * s; v[k][2] = 3 * c * s * s; v[k][3] = s * s * s; wsum += pow(c, 6); }
  }
  const double g = wsum > 0.0 ? 1.0 / wsum : 0.0;
  const double J = g / 9.0;

  const int total_outputs = components + sums + (f == 2 ? 1 : f == 4 ? 2 : 0);
  if (nlhs > total_outputs) fail("too many outputs");
  mxComplexDouble* out[MAX_OUT] = {0};
  const mwSize ndim = mxGetNumberOfDimensions(prhs[0]);
  const mwSize* dims = mxGetDimensions(prhs[0]);
  for (int j = 0; j < components + sums && j < (nlhs > 0 ? nlhs : 1); ++j) {
    /* Octave 7.3 gives an interleaved complex array from mxCreate* a block
       of half the pairs' size: an empty array takes a block of its own. */
    plhs[j] = mxCreateDoubleMatrix(0, 0, mxCOMPLEX);
    mxFree(mxGetComplexDoubles(plhs[j]));
    out[j] = (mxComplexDouble*)mxMalloc((count ? count : 1) * sizeof(mxComplexDouble));
    mxSetComplexDoubles(plhs[j], out[j]);
    mxSetDimensions(plhs[j], dims, ndim);
  }

  double T = 0.0;
  const long long elements = (long long)count;
#ifndef LAB_SERIAL
#pragma omp parallel for reduction(+ : T) schedule(static)
#endif
  for (long long e = 0; e < elements; ++e) {
    double pr[4] = {0, 0, 0, 0}, pi[4] = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k) {
      double w[4];
      if (f == 3) {
        const double c2 = v[k][0], s2 = v[k][2], cs2 = v[k][1];
        w[0] = a * c2 + b * s2; w[1] = (a - b) * cs2; w[2] = b * c2 + a * s2; w[3] = 0.0;
      } else {
        w[0] = v[k][0]; w[1] = v[k][1]; w[2] = v[k][2]; w[3] = v[k][3];
      }
      double rr = 0.0, ri = 0.0;
      for (int j = 0; j < inputs; ++j) { rr += w[j] * x[j][e].real; ri += w[j] * x[j][e].imag; }
      const double m = sqrt(rr * rr + ri * ri);
      T += m;
      const double shrunk = m > lambda ? (m - lambda) / m : 0.0;
      rr *= shrunk;
      ri *= shrunk;
      for (int j = 0; j < inputs; ++j) { pr[j] += v[k][j] * rr; pi[j] += v[k][j] * ri; }
    }
    double zr[4], zi[4];
    if (f == 1) { zr[0] = g * pr[0]; zi[0] = g * pi[0]; zr[1] = g * pr[1]; zi[1] = g * pi[1]; }
    if (f == 2 || f == 3) {
      const double p = f == 2 ? 0.375 : 0.6725, q = f == 2 ? -0.125 : 0.083, r = f == 2 ? 0.25 : 0.2948;
      zr[0] = g * (p * pr[0] + q * pr[2]); zi[0] = g * (p * pi[0] + q * pi[2]);
      zr[1] = g * r * pr[1]; zi[1] = g * r * pi[1];
      zr[2] = g * (p * pr[2] + q * pr[0]); zi[2] = g * (p * pi[2] + q * pi[0]);
    }
    if (f == 4) {
      zr[0] = J * (11.25 * pr[0] - 3.75 * pr[2]); zi[0] = J * (11.25 * pi[0] - 3.75 * pi[2]);
      zr[1] = J * (6.25 * pr[1] - 3.75 * pr[3]); zi[1] = J * (6.25 * pi[1] - 3.75 * pi[3]);
      zr[2] = J * (6.25 * pr[2] - 3.75 * pr[0]); zi[2] = J * (6.25 * pi[2] - 3.75 * pi[0]);
      zr[3] = J * (11.25 * pr[3] - 3.75 * pr[1]); zi[3] = J * (11.25 * pi[3] - 3.75 * pi[1]);
    }
    for (int j = 0; j < components; ++j) {
      if (out[j]) { out[j][e].real = zr[j]; out[j][e].imag = -zi[j]; }
    }
    for (int j = 0; j < sums; ++j) {
      if (out[components + j]) { out[components + j][e].real = pr[j]; out[components + j][e].imag = pi[j]; }
    }
  }
  if (f == 2 && nlhs > components + sums) plhs[components + sums] = mxCreateDoubleScalar(T);
  if (f == 4 && nlhs > components + sums) plhs[components + sums] = mxCreateDoubleScalar(T);
  if (f == 4 && nlhs > components + sums + 1) plhs[components + sums + 1] = mxCreateDoubleScalar(J);
  mxFree(v);
  for (int j = 0; j < 4; ++j) mxFree(owned[j]);
}
