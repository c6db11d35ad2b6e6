// Straightforward reference forms of the four kernels, one element and one direction at a time, for bit comparisons.
//
// Written independently of the lane templates: plain branches, sums kept in
// the output arrays, T added in place, every grouping spelled out as the
// operation order fixes it. They take the same table as the kernels.
#pragma once

#include <cmath>

#include "tests/support/kernel_fixture.h"

namespace reference {

// Gives the multiplier that shortens a value of size m by lambda and keeps its direction: m = 5
// with lambda = 2 gives 3 / 5 = 0.6, and m at or below lambda gives 0.
inline double factor(double m, double lambda) {
  double d = m - lambda;
  // The negated test also turns a NaN difference into 0, which d <= 0 would let through.
  if (!(d > 0)) d = 0.0;
  // Dividing only when m is above lambda keeps m = 0 with lambda = 0 from becoming 0 / 0.
  if (m > lambda) return d / m;
  return 0.0;
}

// A plain root of squares, since std::hypot may round differently and break a bit comparison; very
// large parts overflow to infinity here.
inline double magnitude(double re, double im) { return std::sqrt(re * re + im * im); }

// Projects the pair (a, b) on each direction (c, s), shrinks the complex projection by its
// magnitude, and adds it back along the same direction. The outputs must already have the size of
// a.
inline void shrink(const test::Planes& a, const test::Planes& b, double lambda, test::Planes& z1, test::Planes& z2) {
  const test::Table t(50);
  const DirectionTable& d = t.get();
  double S = 0.0;
  for (int k = 0; k < d.n; ++k) S = S + d.c[k] * d.c[k];
  const double g = 1.0 / S;
  for (size_t e = 0; e < a.size(); ++e) {
    double p1r = 0.0, p1i = 0.0, p2r = 0.0, p2i = 0.0;
    for (int k = 0; k < d.n; ++k) {
      const double c = d.c[k], s = d.s[k];
      const double rr = c * a.re[e] + s * b.re[e];
      const double ri = c * a.im[e] + s * b.im[e];
      const double f = factor(magnitude(rr, ri), lambda);
      const double tr = rr * f, ti = ri * f;
      p1r = p1r + tr * c;
      p1i = p1i + ti * c;
      p2r = p2r + tr * s;
      p2i = p2i + ti * s;
    }
    z1.re[e] = g * p1r;
    // The imaginary parts are negated last, so the result is conjugated and a sum of +0 comes out
    // as -0, which a bit comparison can tell apart.
    z1.im[e] = -(g * p1i);
    z2.re[e] = g * p2r;
    z2.im[e] = -(g * p2i);
  }
}

// out: Z1..Z3, P1..P3 (sized by the caller); returns T.
inline double brevane(const test::Planes* x, double lambda, int32_t n, test::Planes* out) {
  const test::Table t(n);
  const DirectionTable& d = t.get();
  double S = 0.0;
  for (int k = 0; k < d.n; ++k) S = S + ((d.c[k] * d.c[k]) * d.s[k]) * d.s[k];
  const double g = 1.0 / S;
  double T = 0.0;
  // Only x[0] sets the element count, so the other inputs and all six output planes must be at
  // least that long.
  for (size_t e = 0; e < x[0].size(); ++e) {
    test::Planes* P = out + 3;
    // The sums build up in the caller's planes, so values left from an earlier call have to be
    // cleared first.
    for (int j = 0; j < 3; ++j) P[j].re[e] = P[j].im[e] = 0.0;
    for (int k = 0; k < d.n; ++k) {
      const double c = d.c[k], s = d.s[k];
      double r[2], tt[2];
      for (int part = 0; part < 2; ++part) {
        const double x1 = part ? x[0].im[e] : x[0].re[e];
        const double x2 = part ? x[1].im[e] : x[1].re[e];
        const double x3 = part ? x[2].im[e] : x[2].re[e];
        // The middle input counts twice, as in the square (c + s)^2 = c^2 + 2cs + s^2; the same
        // weights carry the shrunk value back into P below.
        r[part] = ((c * x1) * c + (s * x3) * s) + ((x2 * 2) * s) * c;
      }
      const double m = magnitude(r[0], r[1]);
      // T takes the magnitude before shrinking, so lambda does not affect it. It runs through all
      // directions of one element before the next, and another order could round differently.
      T = T + m;
      const double f = factor(m, lambda);
      tt[0] = r[0] * f;
      tt[1] = r[1] * f;
      P[0].re[e] = P[0].re[e] + (tt[0] * c) * c;
      P[0].im[e] = P[0].im[e] + (tt[1] * c) * c;
      P[1].re[e] = P[1].re[e] + ((tt[0] * 2) * c) * s;
      P[1].im[e] = P[1].im[e] + ((tt[1] * 2) * c) * s;
      P[2].re[e] = P[2].re[e] + (tt[0] * s) * s;
      P[2].im[e] = P[2].im[e] + (tt[1] * s) * s;
    }
    // These weights undo the overlap between the first and third sums. If the table's sums of c^4
    // and s^4 are 3S and its odd sums cancel, as for evenly spaced angles, then x1 = 1 alone with
    // lambda = 0 gives P1 = 3S and P3 = S, hence Z1 = 1.125 - 0.125 = 1 and Z3 = 0.375 - 0.375 =
    // 0.
    out[0].re[e] = g * (P[0].re[e] * 0.375 - P[2].re[e] * 0.125);
    out[0].im[e] = -(g * (P[0].im[e] * 0.375 - P[2].im[e] * 0.125));
    out[1].re[e] = g * (P[1].re[e] * 0.25);
    out[1].im[e] = -(g * (P[1].im[e] * 0.25));
    out[2].re[e] = g * (P[2].re[e] * 0.375 - P[0].re[e] * 0.125);
    out[2].im[e] = -(g * (P[2].im[e] * 0.375 - P[0].im[e] * 0.125));
  }
  return T;
}

// out: Z1..Z3, P1..P3.
inline void corbiel(const test::Planes* x, double lambda, double a, double b, int32_t n, test::Planes* out) {
  const test::Table t(n);
  const DirectionTable& dt = t.get();
  double S = 0.0;
  for (int k = 0; k < dt.n; ++k) S = S + ((dt.c[k] * dt.c[k]) * dt.s[k]) * dt.s[k];
  const double g = 1.0 / S;
  const double d = a - b;
  for (size_t e = 0; e < x[0].size(); ++e) {
    test::Planes* P = out + 3;
    for (int j = 0; j < 6; ++j) out[j].re[e] = out[j].im[e] = 0.0;
    for (int k = 0; k < dt.n; ++k) {
      const double c = dt.c[k], s = dt.s[k];
      // The projection weights mix a and b by direction: a = 1, b = 0 leaves c^2, s^2 and 2cs, the
      // form used in brevane, while a = b removes the middle input because d is 0.
      const double w1 = (a * c) * c + (b * s) * s;
      const double w3 = (b * c) * c + (a * s) * s;
      double r[2];
      for (int part = 0; part < 2; ++part) {
        const double x1 = part ? x[0].im[e] : x[0].re[e];
        const double x2 = part ? x[1].im[e] : x[1].re[e];
        const double x3 = part ? x[2].im[e] : x[2].re[e];
        r[part] = (w1 * x1 + w3 * x3) + (((x2 * 2) * d) * s) * c;
      }
      const double f = factor(magnitude(r[0], r[1]), lambda);
      const double tr = r[0] * f, ti = r[1] * f;
      // The way back uses plain c^2, s^2 and 2cs, without a and b.
      P[0].re[e] = (tr * c) * c + P[0].re[e];
      P[0].im[e] = (ti * c) * c + P[0].im[e];
      P[2].re[e] = (tr * s) * s + P[2].re[e];
      P[2].im[e] = (ti * s) * s + P[2].im[e];
      P[1].re[e] = ((tr * 2) * c) * s + P[1].re[e];
      P[1].im[e] = ((ti * 2) * c) * s + P[1].im[e];
    }
    out[0].re[e] = P[0].re[e] * 0.6725 + P[2].re[e] * 0.083;
    out[0].im[e] = P[0].im[e] * 0.6725 + P[2].im[e] * 0.083;
    out[1].re[e] = P[1].re[e] * 0.2948;
    out[1].im[e] = P[1].im[e] * 0.2948;
    out[2].re[e] = P[2].re[e] * 0.6725 + P[0].re[e] * 0.083;
    out[2].im[e] = P[2].im[e] * 0.6725 + P[0].im[e] * 0.083;
    for (int j = 0; j < 3; ++j) {
      // Scaling by g waits until both weighted terms are added; scaling each term separately could
      // change the last bits.
      out[j].re[e] = g * out[j].re[e];
      out[j].im[e] = -(g * out[j].im[e]);
    }
  }
}

// out: Z1..Z4, P1..P4; returns {T, J}.
inline ThirdDegreeScalars tamzolt(const test::Planes* x, double lambda, int32_t n, test::Planes* out) {
  const test::Table t(n);
  const DirectionTable& d = t.get();
  double S = 0.0;
  for (int k = 0; k < d.n; ++k) {
    const double c = d.c[k];
    S = S + c * c * c * c * c * c;
  }
  // Two divisions in this order; 1 / (9 * S) rounds once less often and may differ in the last
  // bit. J depends on the table alone, not on x or lambda.
  const double J = (1.0 / S) / 9.0;
  double T = 0.0;
  for (size_t e = 0; e < x[0].size(); ++e) {
    test::Planes* P = out + 4;
    for (int j = 0; j < 4; ++j) P[j].re[e] = P[j].im[e] = 0.0;
    for (int k = 0; k < d.n; ++k) {
      const double c = d.c[k], s = d.s[k];
      double r[2];
      for (int part = 0; part < 2; ++part) {
        const double x1 = part ? x[0].im[e] : x[0].re[e];
        const double x2 = part ? x[1].im[e] : x[1].re[e];
        const double x3 = part ? x[2].im[e] : x[2].re[e];
        const double x4 = part ? x[3].im[e] : x[3].re[e];
        // The weights 1, 3, 3, 1 are those of the cube (c + s)^3. Each product runs from left to
        // right, so precomputed powers of c or s could round differently.
        r[part] = ((x1 * c * c * c + x4 * s * s * s) + x2 * 3 * c * c * s) + x3 * 3 * s * s * c;
      }
      const double m = magnitude(r[0], r[1]);
      T = T + m;
      const double f = factor(m, lambda);
      for (int part = 0; part < 2; ++part) {
        const double tk = r[part] * f;
        double* p1 = part ? P[0].im.data() : P[0].re.data();
        double* p2 = part ? P[1].im.data() : P[1].re.data();
        double* p3 = part ? P[2].im.data() : P[2].re.data();
        double* p4 = part ? P[3].im.data() : P[3].re.data();
        p1[e] = p1[e] + tk * c * c * c;
        // The factor 3 returns here as in the projection, so P2 and P3 carry it a second time.
        p2[e] = p2[e] + tk * 3 * c * c * s;
        p3[e] = p3[e] + tk * 3 * s * s * c;
        p4[e] = p4[e] + tk * s * s * s;
      }
    }
    const test::Planes* p = P;
    for (int part = 0; part < 2; ++part) {
      auto get = [&](int j) { return part ? p[j].im[e] : p[j].re[e]; };
      // Outputs 1 and 3 share one pair of sums, 2 and 4 the other. For evenly spaced angles, where
      // the sum of c^4 s^2 is S / 5, x1 = 1 alone with lambda = 0 gives P1 = S and P3 = 0.6S; the
      // first entry is then 11.25S - 2.25S = 9S, which J scales to 1, and the third is 3.75S -
      // 3.75S = 0.
      const double raw[4] = {11.25 * get(0) - 3.75 * get(2), 6.25 * get(1) - 3.75 * get(3),
                             6.25 * get(2) - 3.75 * get(0), 11.25 * get(3) - 3.75 * get(1)};
      for (int j = 0; j < 4; ++j) {
        if (part) {
          out[j].im[e] = -(J * raw[j]);
        } else {
          out[j].re[e] = J * raw[j];
        }
      }
    }
  }
  return ThirdDegreeScalars{T, J};
}

}  // namespace reference
