#include "qpfit/segment_fits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "state/runstate.h"

namespace vorn {

namespace {

// Least-squares sums of a segment about its anchor (X0, Y0).
struct Sums {
    double S1 = 0, S2 = 0, S3 = 0;
};

void add_point(Sums& s, double X0, double Y0, int k) {
    const double DX = X0 - rs().QPWORK.XR(k);
    const double F = rs().QPWORK.FN2(k);
    const double DX2 = DX * DX;
    const double F2 = F * F;
    s.S1 += (F - Y0) * DX2 / F2;
    s.S2 += DX2 * DX / F2;
    s.S3 += DX2 * DX2 / F2;
}

// fN^2 = Y0 - D0*DX + A*DX^2 written as A x^2 + B x + C.
void coefficients(const Sums& s, double X0, double Y0, double D0, double& A, double& B, double& C) {
    A = (D0 * s.S2 + s.S1) / s.S3;
    B = D0 - 2.0 * A * X0;
    C = (A * X0 - D0) * X0 + Y0;
}

// Lanes of kLanes doubles (GCC vector types), each doing a lone point's IEEE operations.
constexpr int kLanes = 4;
using Vd = double __attribute__((vector_size(kLanes * sizeof(double))));
using Vm = int64_t __attribute__((vector_size(kLanes * sizeof(double))));  // lane masks, -1 or 0

// The helpers are always inlined: GCC's note on passing vectors never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
// AVX2 and baseline builds of the growths, picked at run time (GCC only; Clang does not clone
// templates). Not under ThreadSanitizer: the resolver that picks a clone runs before the
// sanitizer's run time is set up.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VORN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VORN_CLONES
#endif
#define VORN_LANES inline __attribute__((always_inline))
#define VORN_LANES_LAMBDA __attribute__((always_inline))

VORN_LANES Vd load(const double* p) {
    Vd v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

VORN_LANES Vd splat(double c) { return Vd{c, c, c, c}; }

VORN_LANES Vd vabs(Vd v) {
    return reinterpret_cast<Vd>(reinterpret_cast<Vm>(v) & std::numeric_limits<int64_t>::max());
}

VORN_LANES Vd vmax(Vd a, Vd b) { return a > b ? a : b; }
VORN_LANES Vd vmin(Vd a, Vd b) { return a < b ? a : b; }

// Lane i: the largest (smallest) of lanes 0..i and of c. Exact, whatever the grouping.
VORN_LANES Vd running_max(Vd v, double c) {
    const Vd f = splat(c);
    v = vmax(v, __builtin_shufflevector(v, f, 4, 0, 1, 2));
    v = vmax(v, __builtin_shufflevector(v, f, 4, 5, 0, 1));
    return vmax(v, f);
}
VORN_LANES Vd running_min(Vd v, double c) {
    const Vd f = splat(c);
    v = vmin(v, __builtin_shufflevector(v, f, 4, 0, 1, 2));
    v = vmin(v, __builtin_shufflevector(v, f, 4, 5, 0, 1));
    return vmin(v, f);
}

// Chain sum in point order: lane i is S after adding t[0] .. t[i]; S is left at the last lane.
VORN_LANES Vd running_sum(double& S, Vd t) {
    const double s0 = S + t[0];
    const double s1 = s0 + t[1];
    const double s2 = s1 + t[2];
    const double s3 = s2 + t[3];
    S = s3;
    return Vd{s0, s1, s2, s3};
}

VORN_LANES double lanes_max(Vd v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }
VORN_LANES double lanes_min(Vd v) { return std::min(std::min(v[0], v[1]), std::min(v[2], v[3])); }
VORN_LANES bool all_lanes(Vm m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
VORN_LANES bool any_lane(Vm m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// Values of the points K1, K1 + step, ... of a chunk of n points; lanes past the last point
// repeat it.
template <bool down>
VORN_LANES Vd chunk_values(const double* a, int K1, int n) {
    if (n == kLanes) {
        if (down) return __builtin_shufflevector(load(a + K1 - kLanes), Vd{}, 3, 2, 1, 0);
        return load(a + K1 - 1);
    }
    constexpr int step = down ? -1 : 1;
    const auto at = [&](int i) { return a[K1 + step * std::min(i, n - 1) - 1]; };
    return Vd{at(0), at(1), at(2), at(3)};
}

inline double scalar_error(double x, double Fj, double A, double B, double C) {
    return std::fabs(Fj - (A * (x * x) + B * x + C)) / Fj;
}

// Largest relative error of A x^2 + B x + C over the points lo..hi, lane-wise; with a NaN
// among them, the last NaN met (point by point), which rejects.
VORN_LANES double largest_error(const double* xr, const double* fn2, int lo, int hi, double A,
                                double B, double C) {
    Vd vmx = {};
    Vm vnan = {};
    int j = lo;
    for (; j + kLanes - 1 <= hi; j += kLanes) {
        const Vd x = load(xr + j - 1);
        const Vd F = load(fn2 + j - 1);
        const Vd e = vabs(F - (A * (x * x) + B * x + C)) / F;
        vmx = e > vmx ? e : vmx;
        vnan |= e != e;
    }
    double emax = lanes_max(vmx);
    bool nan = (vnan[0] | vnan[1] | vnan[2] | vnan[3]) != 0;
    for (; j <= hi; ++j) {
        const double e = scalar_error(xr[j - 1], fn2[j - 1], A, B, C);
        emax = e > emax ? e : emax;
        nan |= e != e;
    }
    if (!nan) return emax;
    emax = 0.0;
    for (j = lo; j <= hi; ++j) {
        const double e = scalar_error(xr[j - 1], fn2[j - 1], A, B, C);
        if (e > emax || std::isnan(e)) emax = e;
    }
    return emax;
}

// The error test !(float(e rounded to 3 digits) <= ERRMAX) of a deciding growth, rounding only
// near the tolerance. For finite e >= 0 the rounding moves e by at most 0.501 % (the 3-digit
// step, 0.5 in at least 100, and a few ulps per decade of scaling), so e <= 0.99 ERRMAX stays
// below ERRMAX and e >= 1.01 ERRMAX above it, also after the conversion to float; the
// comparisons hold the same way for ERRMAX <= 0 and e = inf. NaN goes to the rounding, which
// leaves it and rejects.
inline bool exceeds_rounded(double e, float ERRMAX) {
    TRNKV(3, e);
    return !(static_cast<float>(e) <= ERRMAX);
}
inline bool exceeds(double e, float ERRMAX) {
    const double E = static_cast<double>(ERRMAX);
    bool over;
    if (e <= 0.99 * E) {
        over = false;
    } else if (e >= 1.01 * E) {
        over = true;
    } else {
        return exceeds_rounded(e, ERRMAX);
    }
#ifdef VORN_QP_CHECK
    if (over != exceeds_rounded(e, ERRMAX)) {
        std::fprintf(stderr, "error test %.17g against %g differs from the rounded one\n", e,
                     static_cast<double>(ERRMAX));
        std::abort();
    }
#endif
    return over;
}

// Certain accepts of a deciding growth's error test. Errors at most 0.99 ERRMAX accept
// whatever the 3-digit rounding. Point j's exact error is |n_j - A w_j| / F_j (n_j = F_j - Y0 +
// D0 DX_j, w_j = DX_j^2), at most E iff A lies in [(n_j - E F_j) / w_j, (n_j + E F_j) / w_j];
// the growth intersects these for E just below 0.99 ERRMAX, narrowed beyond the rounding of
// their ends, and accepts when A lies inside and the evaluation's rounding fits the room left.
struct Regions {
    double acc, room, half, pad;
    explicit Regions(float ERRMAX) {
        const double E = static_cast<double>(ERRMAX);
        acc = 0.99 * E * (1.0 - 1e-3);
        room = 0.99 * E * 5e-4;
        half = 0.5 * room * (1.0 - 1e-9);
        // Interval ends a -+ acc F r (a = n r, r = 1 / DX^2) are off by at most ~11 ulps of
        // (2 + acc) N r, N = F + |Y0| + |D0 DX|; kPad is far more.
        pad = kPad * (2.0 + acc);
    }
    // Largest |A| whose evaluation rounding fits the room (smallest fN^2 fmin, largest |x| xm),
    // -1 when none: A x^2 + B x + C is within ~9 ulps of 4 |A| xm^2 + 3 |D0| xm + |Y0| of the
    // anchor form (kRound is far more); each of the two parts may take half the room.
    double a_limit(double fmin, double xm, double Y0, double D0) const {
        return need(xm, Y0, D0) <= half * fmin ? per_f(xm) * fmin : -1.0;
    }
    static double need(double xm, double Y0, double D0) {
        return kRound * (3.0 * std::fabs(D0) * xm + std::fabs(Y0) + 1e-200);
    }
    double per_f(double xm) const { return half / (kRound * 4.0 * xm * xm) * (1.0 - 1e-9); }
    static constexpr double kPad = 1e-12;
    static constexpr double kRound = 1e-13;
    // Ranges in which nothing under- or overflows, so that the ulp bounds hold.
    static constexpr double kLow = 1e-100, kHigh = 1e100;
};

// One growth, point by point (downward: anchor IEND, points IEND-1 .. ISTART; upward: anchor
// ISTART, points ISTART+1 .. IEND), summed from the anchor outward as QPFIT3 does; Yout/Dout/W
// receive the per-point values when given. The form for non-finite anchors and points.
template <bool down>
void grow_pointwise(int ISTART, int IEND, int16_t& IOUT, const QpVec& Y, const QpVec& D,
                    QpVec* Yout, QpVec* Dout, QpErr* W, float ERRMAX) {
    const int k0 = down ? IEND : ISTART;
    const double X0 = rs().QPWORK.XR(k0);
    const double Y0 = Y(k0);
    const double D0 = D(k0);
    constexpr int step = down ? -1 : 1;
    Sums s;
    for (int K = down ? IEND - 1 : ISTART + 1; down ? K >= ISTART : K <= IEND; K += step) {
        const double xk = rs().QPWORK.XR(K);
        const double F = rs().QPWORK.FN2(K);
        const double DX = X0 - xk;
        const double DX2 = DX * DX;
        const double F2 = F * F;
        s.S1 += (F - Y0) * DX2 / F2;
        s.S2 += DX2 * DX / F2;
        s.S3 += DX2 * DX2 / F2;
        double A, B, C;
        coefficients(s, X0, Y0, D0, A, B, C);
        const double yk = A * (xk * xk) + B * xk + C;
        const double dk = 2.0 * A * xk + B;
        if (Yout) {
            (*Yout)(K) = yk;
            (*Dout)(K) = dk;
        }
        if (!(F < Y0)) continue;
        bool reject = down ? !(dk <= 0.0) : !(dk >= 0.0);
        if (!reject && D0 != 0.0 && A != 0.0) {
            const double xv = -B / (2.0 * A);
            reject = down ? (X0 < xv && xv < xk) : (xk < xv && xv < X0);
        }
        if (!reject) {
            double emax = 0.0;
            for (int j = down ? K : ISTART + 1; j <= (down ? IEND - 1 : K); ++j) {
                const double e = scalar_error(rs().QPWORK.XR(j), rs().QPWORK.FN2(j), A, B, C);
                if (e > emax || std::isnan(e)) emax = e;
            }
            TRNKV(3, emax);
            const float w = static_cast<float>(emax);
            if (W) (*W)(K) = w;
            reject = !(w <= ERRMAX);
        }
        if (reject) {
            IOUT = static_cast<int16_t>(K - step);
            if (!(rs().QPWORK.FN2(IOUT) < Y0)) IOUT = static_cast<int16_t>(k0);
            return;
        }
    }
    IOUT = static_cast<int16_t>(down ? ISTART : IEND);
}

// The same growth with finite anchor and points, consecutive points in lanes, in blocks of
// lane groups (one group first, up to kGroups): per-point terms, chain sums and interval
// intersections, coefficients and lane tests, then decisions in point order.
template <bool down>
VORN_CLONES void grow(int ISTART, int IEND, int16_t& IOUT, const QpVec& Y, const QpVec& D,
                      QpVec* Yout, QpVec* Dout, QpErr* W, float ERRMAX) {
    const int k0 = down ? IEND : ISTART;
    const double X0 = rs().QPWORK.XR(k0);
    const double Y0 = Y(k0);
    const double D0 = D(k0);
    constexpr int step = down ? -1 : 1;
    const int first = down ? IEND - 1 : ISTART + 1;
    const int last = down ? ISTART : IEND;
    const int npts = (last - first) * step + 1;
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (!(std::fabs(X0) < inf && std::fabs(Y0) < inf && std::fabs(D0) < inf)) {
        grow_pointwise<down>(ISTART, IEND, IOUT, Y, D, Yout, Dout, W, ERRMAX);
        return;
    }
    // The point loops read the arrays unchecked (xr[k - 1] is XR(k)): check their range once.
    if (npts > 0) {
        (void)rs().QPWORK.XR(first);
        (void)rs().QPWORK.XR(last);
    }
    const double* xr = rs().QPWORK.XR.data();
    const double* fn2 = rs().QPWORK.FN2.data();
    const Regions R(ERRMAX);
    // A point's evaluated error |F - y| / F is at least 1.01 ERRMAX when |F - y| is at least
    // reject_over F (with room for the division's rounding; fN^2 at least kLow, so that the
    // product does not underflow).
    const double reject_over = 1.01 * static_cast<double>(ERRMAX) * (1.0 + 1e-12);
    double S1 = 0, S2 = 0, S3 = 0;
    // Intersection of the accepting intervals of the points so far, and lane-wise the
    // smallest fN^2 and DX^2, the largest DX^2 and the largest |x| (anchor included).
    double lo_acc = -inf, hi_acc = inf;
    Vd fmin = splat(inf), dmin = splat(inf), dmax = {}, xm = splat(std::fabs(X0));
    bool regions_on = W == nullptr;

    constexpr int kGroups = 4;
    Vd gx[kGroups], gF[kGroups], gs1[kGroups], gs2[kGroups], gs3[kGroups];
    Vd glo[kGroups], ghi[kGroups], gA[kGroups], gy[kGroups], gd[kGroups];
    Vm gtaken[kGroups], gbad[kGroups];
    const Vm lane = {0, 1, 2, 3};
    for (int base = 0, G = 1; base < npts; base += G * kLanes, G = std::min(2 * G, kGroups)) {
        G = std::min(G, (npts - base + kLanes - 1) / kLanes);
        const auto K1 = [&](int g) { return first + step * (base + g * kLanes); };
        const auto lanes = [&](int g) { return std::min(kLanes, npts - base - g * kLanes); };
        // Per-point terms, and each point's accepting interval (see Regions).
        Vm finite = ~Vm{}, usable = ~Vm{};
        for (int g = 0; g < G; ++g) {
            const Vd x = chunk_values<down>(xr, K1(g), lanes(g));
            const Vd F = chunk_values<down>(fn2, K1(g), lanes(g));
            const Vd DX = X0 - x;
            const Vd DX2 = DX * DX;
            const Vd F2 = F * F;
            const Vd FY = F - Y0;
            finite &= (DX2 < inf) & (F2 < inf);
            gx[g] = x;
            gF[g] = F;
            gs1[g] = FY * DX2 / F2;
            gs2[g] = DX2 * DX / F2;
            gs3[g] = DX2 * DX2 / F2;
            if (regions_on) {
                const Vd DD = D0 * DX;
                const Vd r = 1.0 / DX2;
                const Vd a = (FY + DD) * r;
                const Vd q = R.acc * (F * r) - R.pad * ((F + std::fabs(Y0) + vabs(DD)) * r);
                glo[g] = a - q;
                ghi[g] = a + q;
                usable &= vabs(a) < Regions::kHigh;
                fmin = vmin(fmin, F);
                dmin = vmin(dmin, DX2);
                dmax = vmax(dmax, DX2);
                xm = vmax(xm, vabs(x));
            }
        }
        if (!all_lanes(finite)) {
            // Start again point by point; the values left so far are the same.
            grow_pointwise<down>(ISTART, IEND, IOUT, Y, D, Yout, Dout, W, ERRMAX);
            return;
        }
        // A block with a point out of the ranges ends the regions' use (the padding lanes
        // repeat a point). The bounds over the whole block hold for each of its points.
        double a_lim = -1.0;
        if (regions_on) {
            const double f = lanes_min(fmin);
            regions_on = all_lanes(usable) && f >= Regions::kLow && lanes_min(dmin) >= Regions::kLow &&
                         lanes_max(dmax) <= Regions::kHigh;
            if (regions_on) a_lim = R.a_limit(f, lanes_max(xm), Y0, D0);
        }
        // Chain sums and interval intersections in point order.
        for (int g = 0; g < G; ++g) {
            gs1[g] = running_sum(S1, gs1[g]);
            gs2[g] = running_sum(S2, gs2[g]);
            gs3[g] = running_sum(S3, gs3[g]);
            if (regions_on) {
                glo[g] = running_max(glo[g], lo_acc);
                ghi[g] = running_min(ghi[g], hi_acc);
                lo_acc = glo[g][kLanes - 1];
                hi_acc = ghi[g][kLanes - 1];
            }
        }
        // Coefficients after each point, its chain value and slope, and the lane-wise tests.
        // A lane is taken without a look when not below the anchor's value (no checks), or
        // falling away from the anchor without a turn inside the segment and certainly within
        // the tolerance. It is rejected without a scan when it rises towards the anchor, turns,
        // or (when deciding only) its own error is 1.01 ERRMAX or more.
        for (int g = 0; g < G; ++g) {
            const Vd x = gx[g];
            const Vd F = gF[g];
            const Vd A = (D0 * gs2[g] + gs1[g]) / gs3[g];
            const Vd B = D0 - 2.0 * A * X0;
            const Vd C = (A * X0 - D0) * X0 + Y0;
            const Vd yk = A * (x * x) + B * x + C;
            const Vd dk = 2.0 * A * x + B;
            gA[g] = A;
            gy[g] = yk;
            gd[g] = dk;
            Vm acc = {}, bad = ~(down ? (dk <= 0.0) : (dk >= 0.0));   // a NaN slope fails
            if (D0 != 0.0) {
                const Vd xv = -B / (2.0 * A);
                bad |= (A != 0.0) & (down ? ((X0 < xv) & (xv < x)) : ((x < xv) & (xv < X0)));
            }
            if (!W) bad |= (F >= Regions::kLow) & (vabs(F - yk) >= reject_over * F);
            if (regions_on) acc = (vabs(A) <= a_lim) & (A >= glo[g]) & (A <= ghi[g]);
            gtaken[g] = ~(F < Y0) | (acc & ~bad);
            gbad[g] = bad;
        }
        // Decisions in point order.
        for (int g = 0; g < G; ++g) {
            const int n = lanes(g);
            int end = n;   // lanes 0 .. end-1 are visited
            bool rejected = false;
            if (!all_lanes(gtaken[g] | (lane >= n))) {
                for (int i = 0; i < n; ++i) {
                    if (gtaken[g][i]) continue;
                    rejected = gbad[g][i] != 0;
                    if (!rejected) {
                        const int K = K1(g) + step * i;
                        const int lo = down ? K : ISTART + 1;
                        const int hi = down ? IEND - 1 : K;
                        const double A = gA[g][i];
                        const double B = D0 - 2.0 * A * X0;
                        const double C = (A * X0 - D0) * X0 + Y0;
                        double wr = largest_error(xr, fn2, lo, hi, A, B, C);
                        if (W) {
                            TRNKV(3, wr);
                            const float w = static_cast<float>(wr);
                            (*W)(K) = w;
                            rejected = !(w <= ERRMAX);
                        } else {
                            rejected = exceeds(wr, ERRMAX);
                        }
                    }
                    if (rejected) {
                        end = i + 1;
                        break;
                    }
                }
            }
            if (Yout) {
                for (int i = 0; i < end; ++i) {
                    (*Yout)(K1(g) + step * i) = gy[g][i];
                    (*Dout)(K1(g) + step * i) = gd[g][i];
                }
            }
            if (rejected) {
                const int K = K1(g) + step * (end - 1);
                IOUT = static_cast<int16_t>(K - step);
                if (!(rs().QPWORK.FN2(IOUT) < Y0)) IOUT = static_cast<int16_t>(k0);
                return;
            }
        }
    }
    IOUT = static_cast<int16_t>(down ? ISTART : IEND);
}

// The level-3 growths from the anchors J2LO..J2HI (see lowest_level3_end), one deciding
// growth per lane, in kSets independent vectors; a lane whose growth ends takes the next anchor.
VORN_CLONES int lowest_level3(int ISTART, int J2LO, int J2HI, const QpVec& Y, const QpVec& D,
                              float ERRMAX) {
    constexpr int kNone = 9999;
    // A growth from an anchor below ISTART takes no point and ends at ISTART; one from ISTART
    // ends where it starts.
    if (J2LO < ISTART && J2LO <= J2HI) return ISTART;
    J2LO = std::max(J2LO, ISTART + 1);
    if (J2LO > J2HI) return kNone;
    // Points ISTART .. J2HI - 1 and anchors J2LO .. J2HI are read unchecked.
    (void)rs().QPWORK.XR(ISTART);
    (void)rs().QPWORK.XR(J2HI);
    (void)Y(J2LO), (void)Y(J2HI), (void)D(J2LO), (void)D(J2HI);
    const double* xr = rs().QPWORK.XR.data();
    const double* fn2 = rs().QPWORK.FN2.data();
    const double* yv = Y.data();
    const double* dv = D.data();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Regions R(ERRMAX);
    // Largest |x| of the points and anchors: a rounding bound that holds for every growth.
    double xm = 0.0;
    for (int k = ISTART; k <= J2HI; ++k) {
        const double ax = std::fabs(xr[k - 1]);
        xm = ax > xm ? ax : xm;
    }
    const double per_f = R.per_f(xm);
    const double reject_over = 1.01 * static_cast<double>(ERRMAX) * (1.0 + 1e-12);   // see grow

    // Lane state: anchor, chain sums, accepting interval, smallest fN^2, whether the interval
    // is usable, the rounding need of the anchor, the point to take next (K, stepped down
    // after each point) and the anchor index (J). A lane without a growth (live = 0) keeps
    // reading point ISTART. The point's own part (Pt) is made a step ahead, before the
    // decisions of the point before, so that a decision that goes unexpectedly does not hold
    // up the next point's loads and divisions.
    struct Pt {
        Vd x, F, t1, t2, t3, lo, hi;   // x, fN^2, the sums' terms, its accepting interval
        Vm on;                         // its interval usable
    };
    constexpr int kSets = 2;
    struct Lanes {
        Vd X0, Y0, D0, S1, S2, S3, lo, hi, fmin, need, aY0;
        Vm on, live, K, J;
        Pt p;
        bool active;   // any lane live
        long kmin;     // the smallest K of the live lanes (far above any K when none)
    } L[kSets] = {};
    int next = J2LO;
    Vm low = Vm{} + kNone;
    // Point Kn's part (ISTART where Kn is below: that lane's growth has ended there) for the
    // anchors of s, with the operations of the sums and intervals below.
    const auto point = [&](const Lanes& s, Vm Kn) VORN_LANES_LAMBDA {
        const Vm k = Kn < ISTART ? Vm{} + ISTART : Kn;
        Pt p;
        p.x = Vd{xr[k[0] - 1], xr[k[1] - 1], xr[k[2] - 1], xr[k[3] - 1]};
        p.F = Vd{fn2[k[0] - 1], fn2[k[1] - 1], fn2[k[2] - 1], fn2[k[3] - 1]};
        const Vd F = p.F;
        const Vd DX = s.X0 - p.x;
        const Vd DX2 = DX * DX;
        const Vd F2 = F * F;
        const Vd FY = F - s.Y0;
        p.t1 = FY * DX2 / F2;
        p.t2 = DX2 * DX / F2;
        p.t3 = DX2 * DX2 / F2;
        // The accepting interval of this point (see Regions and grow).
        const Vd DD = s.D0 * DX;
        const Vd r = 1.0 / DX2;
        const Vd a = (FY + DD) * r;
        const Vd q = R.acc * (F * r) - R.pad * ((F + s.aY0 + vabs(DD)) * r);
        p.lo = a - q;
        p.hi = a + q;
        p.on = (F >= Regions::kLow) & (DX2 >= Regions::kLow) & (DX2 <= Regions::kHigh) &
               (vabs(a) < Regions::kHigh);
        return p;
    };
    // Lanes m take up the next anchors, in lane order; those left without one fall idle.
    const auto begin = [&](Lanes& s, Vm m) VORN_LANES_LAMBDA {
        const Vm one = -m;   // 1 in the lanes of m
        Vm upto = one + __builtin_shufflevector(one, Vm{}, 4, 0, 1, 2);
        upto += __builtin_shufflevector(upto, Vm{}, 4, 5, 0, 1);
        const Vm j = next + upto - one;
        next += static_cast<int>(upto[kLanes - 1]);
        const Vm fresh = m & (j <= J2HI);
        const Vm jc = fresh ? j : Vm{} + J2HI;   // a valid index in every lane
        const Vd x0 = {xr[jc[0] - 1], xr[jc[1] - 1], xr[jc[2] - 1], xr[jc[3] - 1]};
        const Vd y0 = {yv[jc[0] - 1], yv[jc[1] - 1], yv[jc[2] - 1], yv[jc[3] - 1]};
        const Vd d0 = {dv[jc[0] - 1], dv[jc[1] - 1], dv[jc[2] - 1], dv[jc[3] - 1]};
        s.X0 = fresh ? x0 : s.X0;
        s.Y0 = fresh ? y0 : s.Y0;
        s.D0 = fresh ? d0 : s.D0;
        s.S1 = fresh ? Vd{} : s.S1;
        s.S2 = fresh ? Vd{} : s.S2;
        s.S3 = fresh ? Vd{} : s.S3;
        s.lo = fresh ? splat(-inf) : s.lo;
        s.hi = fresh ? splat(inf) : s.hi;
        s.fmin = fresh ? splat(inf) : s.fmin;
        s.need = fresh ? Regions::kRound * (3.0 * vabs(d0) * xm + vabs(y0) + 1e-200) : s.need;
        s.aY0 = fresh ? vabs(y0) : s.aY0;
        s.on = fresh ? ~Vm{} : s.on;
        s.live = (s.live & ~m) | fresh;
        s.K = fresh ? j : (m ? Vm{} + ISTART : s.K);
        s.J = fresh ? j : s.J;
        const Pt p = point(s, j - 1);
        s.p.x = fresh ? p.x : s.p.x;
        s.p.F = fresh ? p.F : s.p.F;
        s.p.t1 = fresh ? p.t1 : s.p.t1;
        s.p.t2 = fresh ? p.t2 : s.p.t2;
        s.p.t3 = fresh ? p.t3 : s.p.t3;
        s.p.lo = fresh ? p.lo : s.p.lo;
        s.p.hi = fresh ? p.hi : s.p.hi;
        s.p.on = fresh ? p.on : s.p.on;
        // The caller steps K down once more in the live lanes.
        const Vm kl = s.live ? s.K : Vm{} + std::numeric_limits<int>::max();
        s.kmin = std::min(std::min(kl[0], kl[1]), std::min(kl[2], kl[3]));
        s.active = any_lane(s.live);
    };
    for (Lanes& s : L) {
        s.K = Vm{} + ISTART;
        begin(s, ~Vm{});
        s.K += s.live;
        s.kmin -= 1;
    }
    for (;;) {
        bool any_live = false;
#pragma GCC unroll 2
        for (Lanes& s : L) {
            if (!s.active) continue;
            any_live = true;
            const Vd x = s.p.x, F = s.p.F;
            const Vd X0 = s.X0, Y0 = s.Y0, D0 = s.D0;
            s.S1 += s.p.t1;
            s.S2 += s.p.t2;
            s.S3 += s.p.t3;
            const Vd A = (D0 * s.S2 + s.S1) / s.S3;
            const Vd B = D0 - 2.0 * A * X0;
            const Vd C = (A * X0 - D0) * X0 + Y0;
            const Vd yk = A * (x * x) + B * x + C;
            const Vd dk = 2.0 * A * x + B;
            const Vd xv = -B / (2.0 * A);
            // Rejected at once: fN^2 rising towards the anchor, a turn inside the segment, or
            // the point's own error certainly at 1.01 ERRMAX or more (see grow).
            const Vm bad = ~(dk <= 0.0) | ((D0 != 0.0) & (A != 0.0) & (X0 < xv) & (xv < x)) |
                           ((F >= Regions::kLow) & (vabs(F - yk) >= reject_over * F));
            s.lo = vmax(s.lo, s.p.lo);
            s.hi = vmin(s.hi, s.p.hi);
            s.fmin = vmin(s.fmin, F);
            s.on &= s.p.on;
            const Vm acc = s.on & (s.need <= R.half * s.fmin) & (vabs(A) <= per_f * s.fmin) &
                           (A >= s.lo) & (A <= s.hi);
            // Points not below the anchor's value are taken without checks.
            const Vm look = s.live & (F < Y0) & ~(acc & ~bad);
            // The next point of the growths that go on (those that end start again below).
            s.p = point(s, s.K - 1);
            if (any_lane(look)) {
                Vm ended = look & bad;
                const Vm scan = look & ~bad;
                if (any_lane(scan)) {
                    // The exact scan decides, lane by lane.
                    for (int l = 0; l < kLanes; ++l) {
                        if (!scan[l]) continue;
                        const int k = static_cast<int>(s.K[l]), j = static_cast<int>(s.J[l]);
                        const double Al = A[l], X0l = X0[l], Y0l = Y0[l], D0l = D0[l];
                        const double Bl = D0l - 2.0 * Al * X0l;
                        const double Cl = (Al * X0l - D0l) * X0l + Y0l;
                        const double wr = largest_error(xr, fn2, k, j - 1, Al, Bl, Cl);
                        if (exceeds(wr, ERRMAX)) ended |= Vm{0, 1, 2, 3} == l;
                    }
                }
                if (any_lane(ended)) {
                    // A growth rejected at point K ends at K + 1, or where it started when
                    // fN^2 there is not below the anchor's value; only the first kind counts.
                    const Vm k1 = s.K + 1;
                    const Vd f1 = {fn2[k1[0] - 1], fn2[k1[1] - 1], fn2[k1[2] - 1], fn2[k1[3] - 1]};
                    const Vm end = f1 < Y0 ? k1 : s.J;
                    low = (ended & (end != s.J) & (end < low)) ? end : low;
                    begin(s, ended);
                }
            }
            s.K += s.live;
            s.kmin -= 1;
            // A growth that has taken point ISTART ends there (kmin is the live lanes' least K).
            if (s.kmin < ISTART) return ISTART;
        }
        if (!any_live) break;
    }
    return static_cast<int>(std::min(std::min(low[0], low[1]), std::min(low[2], low[3])));
}

#undef VORN_LANES
#undef VORN_LANES_LAMBDA

}  // namespace

void QPFIT11(int16_t ISTART, int16_t IEND, int16_t& IOUT, QpVec& YF, QpVec& DF, QpErr& WERR,
             float ERRMAX) {
    grow<true>(ISTART, IEND, IOUT, YF, DF, &YF, &DF, &WERR, ERRMAX);
}

void QPFIT12(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             QpVec& YG, QpVec& DG, float ERRMAX) {
    grow<true>(ISTART, IEND, IOUT, YF, DF, &YG, &DG, nullptr, ERRMAX);
}

void QPFIT13(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YG, const QpVec& DG,
             float ERRMAX) {
    grow<true>(ISTART, IEND, IOUT, YG, DG, nullptr, nullptr, nullptr, ERRMAX);
}

int16_t lowest_level3_end(int16_t ISTART, int16_t J2LO, int16_t J2HI, const QpVec& YG,
                          const QpVec& DG, float ERRMAX) {
    const int got = lowest_level3(ISTART, J2LO, J2HI, YG, DG, ERRMAX);
#ifdef VORN_QP_CHECK
    // The growths one by one, point by point, with every error rounded.
    int want = 9999;
    for (int j2 = J2LO; j2 <= J2HI; ++j2) {
        int16_t out = 0;
        grow_pointwise<true>(ISTART, j2, out, YG, DG, nullptr, nullptr, nullptr, ERRMAX);
        if (out == j2) continue;
        if (out == ISTART) {
            want = ISTART;
            break;
        }
        want = std::min<int>(want, out);
    }
    if (got != want) {
        std::fprintf(stderr, "lowest_level3_end(%d, %d, %d, tol %g): %d, one by one %d\n", ISTART,
                     J2LO, J2HI, static_cast<double>(ERRMAX), got, want);
        std::abort();
    }
#endif
    return static_cast<int16_t>(got);
}

void QPFIT21(int16_t ISTART, int16_t IEND, int16_t& IOUT, QpVec& YF, QpVec& DF, QpErr& WERR,
             float ERRMAX) {
    grow<false>(ISTART, IEND, IOUT, YF, DF, &YF, &DF, &WERR, ERRMAX);
}

void QPFIT22(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             float ERRMAX) {
    grow<false>(ISTART, IEND, IOUT, YF, DF, nullptr, nullptr, nullptr, ERRMAX);
}

void QPFIT3(int16_t IS, int16_t IE, const QpVec& YF, const QpVec& DF, int16_t KE, int16_t KV1,
            int16_t KV2, double& A, double& B, double& C) {
    if (IS == 0 || IE == 0 || IS == IE || !(KE < KV1 && KV1 < KV2)) return;
    Sums s;
    if (KE <= IS && IE <= KV1) {
        // E-top stage: grown upward from its lower end.
        const double X0 = rs().QPWORK.XR(IS);
        for (int K = IS + 1; K <= IE; ++K) add_point(s, X0, YF(IS), K);
        coefficients(s, X0, YF(IS), DF(IS), A, B, C);
    } else {
        const double X0 = rs().QPWORK.XR(IE);
        for (int K = IE - 1; K >= IS; --K) add_point(s, X0, YF(IE), K);
        coefficients(s, X0, YF(IE), DF(IE), A, B, C);
    }
}

void QPFIT3V(int16_t IS, int16_t IE, double YS, double YE, double& A, double& B, double& C,
             float& ERR) {
    A = 0.0;
    B = (YS - YE) / (rs().QPWORK.XR(IS) - rs().QPWORK.XR(IE));
    C = YS - rs().QPWORK.XR(IS) * B;
    double emax = 0.0;
    for (int k = IS; k <= IE; ++k) {
        const double e = std::fabs(B * rs().QPWORK.XR(k) + C - rs().QPWORK.FN2(k)) / rs().QPWORK.FN2(k);
        if (e > emax || std::isnan(e)) emax = e;
    }
    TRNKV(3, emax);
    ERR = static_cast<float>(emax);
}

void TRNKV(int32_t nsig, double& V) {
    if (V == 0.0 || !std::isfinite(V)) return;
    const double s = V < 0.0 ? -1.0 : 1.0;
    double m = std::fabs(V);
    double F = 1.0;
    // Bring the mantissa into (0.1, 1]: |V| = m * F.
    while (m < 1.0) {
        m *= 10.0;
        F /= 10.0;
    }
    while (m > 1.0) {
        m /= 10.0;
        F *= 10.0;
    }
    double P = 1.0;
    for (int i = 0; i < nsig; ++i) P *= 10.0;
    V = s * F * std::round(m * P) / P;
}

}  // namespace vorn
