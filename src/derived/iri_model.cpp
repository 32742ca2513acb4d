#include "derived/iri_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/conversions.h"
#include "common/crmath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

// The model's powers, exponentials and hyperbolic cosines are correctly rounded (common/crmath.h),
// so that its values do not depend on the C library or the CPU path.

// F1 height transform C(h): maps 0..hmF1 onto itself and flattens the profile towards hmF1.
float f1_height(float h, float hmF1, float D1) {
    return hmF1 * (1.0f - cr_powf((hmF1 - h) / hmF1, D1 + 1.0f));
}

// Bisections whose tolerances are not reachable with non-finite values end after this many
// halvings; converging searches need far fewer in single precision.
constexpr int kMaxHalvings = 200;

// The smallest D1 the refinement tries (dimensionless): the D1 search never goes below it.
constexpr float kD1Floor = 0.01f;

// The bottomside model's own density factor, 1.24e10 m^-3 per MHz^2 (not vorn's 1.238e10 of
// common/plasma.h): the intermediate region's linear branch turns foE into a density with it
// and the sum back into a frequency.
constexpr float kIriDensityPerMHz2 = 1.24e10f;

}  // namespace

float XE2(float foF2, float hmF2, float B0, float B1, float h) {
    const float X = (hmF2 - h) / B0;
    float P = cr_powf(X, B1);
    if (P > 10.0f) P = 10.0f;
    return foF2 * std::sqrt(cr_expf(-P) / cr_coshf(X));
}

float IRI_F2_BASIC1(float h) {
    const auto& I = rs().IRIPAR;
    const float X = (I.HMF2I - h) / I.B0;
    float P = cr_powf(X, I.B1);
    if (P > 80.0f) P = 80.0f;
    return I.FOF2I * std::sqrt(cr_expf(-P) / cr_coshf(X));
}

float XE3(float foF2, float hmF2, float B0, float B1, float foF1, float hmF1, float D1, float h) {
    (void)foF1;
    const float hp = (D1 > 0.0f && D1 < 90.0f) ? f1_height(h, hmF1, D1) : h;
    return XE2(foF2, hmF2, B0, B1, hp);
}

float XE4(float foF2, float hmF2, float B0, float B1, float foF1, float hmF1, float D1, float foE,
          float hvtop, float HST, float HZ, float TIRI, float h) {
    (void)foF1;
    if (HST < 0.0f) return std::sqrt((kIriDensityPerMHz2 * (foE * foE) + (h - hvtop) * TIRI) / kIriDensityPerMHz2);
    float XS;
    if (HST == hvtop) {
        XS = h;
    } else {
        const float s = TIRI < 0.0f ? -1.0f : 1.0f;
        XS = HZ + TIRI / 2.0f - s * std::sqrt(TIRI * (HZ - h + TIRI / 4.0f));
    }
    const float XF = (D1 > 0.0f && D1 <= 90.0f) ? f1_height(XS, hmF1, D1) : XS;
    return XE2(foF2, hmF2, B0, B1, XF);
}

namespace {

// XE2 at height h with the model's F2 parameters, taken from IRISHAPE when these arguments were
// met before. The value is a function of the five arguments alone, compared bit for bit.
float xe2_model(float h) {
    const auto& I = rs().IRIPAR;
    const float arg[5] = {I.FOF2I, I.HMF2I, I.B0, I.B1, h};
    uint32_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    auto& e = rs().IRISHAPE.slots[((bits * 2654435761u) >> 20) & (IriShapeCache::SIZE - 1)];
    if (e.used && std::memcmp(e.arg, arg, sizeof arg) == 0) return e.value;
    const float v = XE2(I.FOF2I, I.HMF2I, I.B0, I.B1, h);
    std::memcpy(e.arg, arg, sizeof arg);
    e.value = v;
    e.used = true;
    return v;
}

}  // namespace

float XE(float h) {
    const auto& I = rs().IRIPAR;
    if (h <= 0.0f || h > I.HMF2I) return 0.0f;
    if (I.D1 <= 0.0f || I.D1 >= 90.0f) {
        if (h >= I.HZ) return xe2_model(h);
    } else {
        if (h >= I.HMF1I) return xe2_model(h);
        if (h >= I.HZ) return XE3(I.FOF2I, I.HMF2I, I.B0, I.B1, I.FOF1I, I.HMF1I, I.D1, h);
    }
    return XE4(I.FOF2I, I.HMF2I, I.B0, I.B1, I.FOF1I, I.HMF1I, I.D1, I.FOEI, I.HVTOP, I.HST, I.HZ,
               I.TIRI, h);
}

namespace {

// XE at n <= kCrLanes heights at once: the values XE gives, its regions' float operations lane
// by lane, the powers, exponentials and hyperbolic cosines of all lanes together.
void xe_lanes(int n, const float* h, float* out) {
    const auto& I = rs().IRIPAR;
    float arg[kCrLanes];  // the height the F2 shape is taken at, before the F1 transform
    bool todo[kCrLanes], f1[kCrLanes], cached[kCrLanes];
    IriShapeCache::Entry* slot[kCrLanes];
    const bool no_f1 = I.D1 <= 0.0f || I.D1 >= 90.0f;
    for (int i = 0; i < n; ++i) {
        const float x = h[i];
        arg[i] = x;
        todo[i] = true;
        f1[i] = false;
        cached[i] = false;
        if (x <= 0.0f || x > I.HMF2I) {
            out[i] = 0.0f;
            todo[i] = false;
        } else if (no_f1 ? x >= I.HZ : x >= I.HMF1I) {
            cached[i] = true;  // xe2_model
        } else if (!no_f1 && x >= I.HZ) {
            f1[i] = true;  // XE3 (0 < D1 < 90 here)
        } else if (I.HST < 0.0f) {
            // XE4's linear branch
            out[i] = std::sqrt((kIriDensityPerMHz2 * (I.FOEI * I.FOEI) + (x - I.HVTOP) * I.TIRI) / kIriDensityPerMHz2);
            todo[i] = false;
        } else {
            // XE4
            if (I.HST != I.HVTOP) {
                const float s = I.TIRI < 0.0f ? -1.0f : 1.0f;
                arg[i] = I.HZ + I.TIRI / 2.0f - s * std::sqrt(I.TIRI * (I.HZ - x + I.TIRI / 4.0f));
            }
            f1[i] = I.D1 > 0.0f && I.D1 <= 90.0f;
        }
    }
    // The cache of xe2_model.
    const float key_head[4] = {I.FOF2I, I.HMF2I, I.B0, I.B1};
    for (int i = 0; i < n; ++i) {
        if (!cached[i]) continue;
        uint32_t bits;
        std::memcpy(&bits, &arg[i], sizeof bits);
        auto& e = rs().IRISHAPE.slots[((bits * 2654435761u) >> 20) & (IriShapeCache::SIZE - 1)];
        slot[i] = &e;
        if (e.used && std::memcmp(e.arg, key_head, sizeof key_head) == 0 &&
            std::memcmp(&e.arg[4], &arg[i], sizeof(float)) == 0) {
            out[i] = e.value;
            todo[i] = false;
            cached[i] = false;
        }
    }
    // The F1 height transform.
    float base[kCrLanes], expo[kCrLanes], pw[kCrLanes];
    int idx[kCrLanes];
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (!todo[i] || !f1[i]) continue;
        base[m] = (I.HMF1I - arg[i]) / I.HMF1I;
        expo[m] = I.D1 + 1.0f;
        idx[m++] = i;
    }
    if (m > 0) {
        cr_powf_lanes(m, base, expo, pw);
        for (int k = 0; k < m; ++k) arg[idx[k]] = I.HMF1I * (1.0f - pw[k]);
    }
    // XE2 of the lanes left.
    float X[kCrLanes], B1[kCrLanes], E[kCrLanes], C[kCrLanes];
    m = 0;
    for (int i = 0; i < n; ++i) {
        if (!todo[i]) continue;
        X[m] = (I.HMF2I - arg[i]) / I.B0;
        B1[m] = I.B1;
        idx[m++] = i;
    }
    if (m == 0) return;
    cr_expf_neg_powf_coshf_lanes(m, X, B1, 10.0f, E, C);
    for (int k = 0; k < m; ++k) {
        const int i = idx[k];
        out[i] = I.FOF2I * std::sqrt(E[k] / C[k]);
        if (cached[i]) {
            auto& e = *slot[i];
            std::memcpy(e.arg, key_head, sizeof key_head);
            e.arg[4] = arg[i];
            e.value = out[i];
            e.used = true;
        }
    }
}

// The midpoints and model values of one XH search. Every search of the same model starts from
// the same bracket, so searches whose decisions agree visit the same midpoints.
struct XhPath {
    int n = 0;
    float mid[kMaxHalvings];
    float fm[kMaxHalvings];
};

// Bisection for the height in [lo, hi] at which the model's plasma frequency model(n, mid)
// (n the halving) is f: it halves until |f - fm| < 1e-5 MHz or the bracket is narrower than
// 1e-4 km and gives the last midpoint. The result is a midpoint, so a bracket already that
// narrow ends the search without a model value.
template <class Model>
float bisect_height(float f, float lo, float hi, Model&& model) {
    float mid = lo;
    for (int n = 0; n < kMaxHalvings; ++n) {
        mid = (lo + hi) / 2.0f;
        if (std::fabs(hi - lo) < 1e-4f) break;
        const float fm = model(n, mid);
        if (std::fabs(f - fm) < 1e-5f) break;
        if (fm <= f) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return mid;
}

}  // namespace

float XH(float f) {
    const auto& I = rs().IRIPAR;
    if (f > I.FOF2I || f < I.FOEI) return 0.0f;
    if (f == I.FOF2I) return I.HMF2I;
    return bisect_height(f, I.HVTOP, I.HMF2I, [](int, float mid) { return XE(mid); });
}

float IRI_F2_BASIC2(float f) {
    const auto& I = rs().IRIPAR;
    if (f < IRI_F2_BASIC1(0.0f) || f > I.FOF2I) return 0.0f;
    return bisect_height(f, 0.0f, I.HMF2I, [](int, float mid) { return IRI_F2_BASIC1(mid); });
}

float CALTIRI(float hvtop, float HST, float HZ) {
    if (HST == hvtop) return 0.0f;
    return (HZ - HST) * (HZ - HST) / (HST - hvtop);
}

void CALHSTHZ(int32_t MODE) {
    auto& I = rs().IRIPAR;
    if (!(I.FOEI > 0.0f)) {
        I.HZ = 0.0f;
        return;
    }
    // A thickness of 0 or less has no real F2 shape below the peak; the trial fails.
    if (!(I.B0 > 0.0f)) {
        I.HZ = 0.0f;
        return;
    }
    const float HUP = MODE == 1 ? I.HMF1I : I.HMF2I;
    float lo = 0.0f, hi = HUP;
    // At most 100 halvings: float collapses the bracket long before, unless no midpoint ever
    // lies above FOEI; then there is no intermediate region.
    bool found = false;
    for (int n = 0; n <= 100; ++n) {
        I.HST = (lo + hi) / 2.0f;
        const float HX = MODE == 1 ? f1_height(I.HST, I.HMF1I, I.D1) : I.HST;
        const float X = (I.HMF2I - HX) / I.B0;
        const float F = I.FOF2I * std::sqrt(cr_expf(-cr_powf(X, I.B1)) / cr_coshf(X));
        const float DF = F - I.FOEI;
        if (DF > 0.0f && (DF < 1e-5f || std::fabs(hi - lo) < 1e-4f)) {
            found = true;
            break;
        }
        if (F <= I.FOEI) {
            lo = I.HST;
        } else {
            hi = I.HST;
        }
    }
    if (!found) {
        I.HZ = 0.0f;
        return;
    }
    I.HZ = (HUP + I.HST) / 2.0f;
    I.TIRI = CALTIRI(I.HVTOP, I.HST, I.HZ);
    if (MODE == 1 && I.TIRI < 0.0f && I.HZ + I.TIRI / 4.0f > I.HVTOP) I.HZ = 0.0f;
}

namespace {

// The XH searches of a sweep, kXhLanes at a time in lock step: the model does not change during
// a sweep, so XE is a function of the height alone and the searches are independent; their
// model evaluations in one step do not wait for each other. A midpoint met before in the same
// step (by another lane) or at the same depth of the previous group's last search takes that
// value instead of a new evaluation. Each lane's result is its search's.
constexpr int kXhLanes = 4;

struct XhLanes {
    float f[kXhLanes], lo[kXhLanes], hi[kXhLanes], mid[kXhLanes], fm[kXhLanes], result[kXhLanes];
    bool live[kXhLanes];
    XhPath path;   // of the last lane that searches
};

// Lane i's search of the frequency f: its result where the frequency lies outside the model (0
// beyond foF2 or below foE, hmF2 at foF2), else the bracket HVTOP..hmF2 of a search, which the
// lane then runs (true).
bool start_lane(XhLanes& w, int i, float f, const Iripar& I) {
    w.f[i] = f;
    w.live[i] = false;
    if (f > I.FOF2I || f < I.FOEI) {
        w.result[i] = 0.0f;
    } else if (f == I.FOF2I) {
        w.result[i] = I.HMF2I;
    } else {
        w.lo[i] = I.HVTOP;
        w.hi[i] = I.HMF2I;
        w.result[i] = I.HVTOP;
        w.live[i] = true;
    }
    return w.live[i];
}

// Heights of the model for the frequencies TABFRQ2(K0), TABFRQ2(K0 - 1), ... (n of them) into
// w.result; `prev` is the path of the search before them and becomes that of the last one.
void xh_lanes(XhLanes& w, i16 K0, int n, XhPath& prev) {
    const auto& I = rs().IRIPAR;
    const auto& T = rs().TABPRF;
    int last = -1;
    for (int i = 0; i < n; ++i) {
        if (start_lane(w, i, T.TABFRQ2(K0 - i), I)) last = i;
    }
    w.path.n = 0;
    bool any = last >= 0;
    for (int step = 0; step < kMaxHalvings && any; ++step) {
        int from[kXhLanes];   // the lane whose value lane i takes; i itself to evaluate
        for (int i = 0; i < n; ++i) {
            from[i] = -1;
            if (!w.live[i]) continue;
            const float mid = (w.lo[i] + w.hi[i]) / 2.0f;
            w.mid[i] = mid;
            w.result[i] = mid;
            if (std::fabs(w.hi[i] - w.lo[i]) < 1e-4f) {
                w.live[i] = false;
                continue;
            }
            from[i] = i;
            if (step < prev.n && prev.mid[step] == mid) {
                w.fm[i] = prev.fm[step];
                from[i] = kXhLanes;
                continue;
            }
            for (int j = 0; j < i; ++j) {
                if (from[j] == j && w.mid[j] == mid) {
                    from[i] = j;
                    break;
                }
            }
        }
        float hs[kXhLanes], fms[kXhLanes];
        int lane[kXhLanes], m = 0;
        for (int i = 0; i < n; ++i)
            if (from[i] == i) {
                hs[m] = w.mid[i];
                lane[m++] = i;
            }
        xe_lanes(m, hs, fms);
        for (int k = 0; k < m; ++k) w.fm[lane[k]] = fms[k];
        any = false;
        for (int i = 0; i < n; ++i) {
            if (from[i] < 0) continue;
            if (from[i] < kXhLanes) w.fm[i] = w.fm[from[i]];
            if (i == last) {
                w.path.mid[step] = w.mid[i];
                w.path.fm[step] = w.fm[i];
                w.path.n = step + 1;
            }
            if (std::fabs(w.f[i] - w.fm[i]) < 1e-5f) {
                w.live[i] = false;
                continue;
            }
            if (w.fm[i] <= w.f[i]) {
                w.lo[i] = w.mid[i];
            } else {
                w.hi[i] = w.mid[i];
            }
            any = true;
        }
    }
    if (w.path.n > 0) {
        prev.n = w.path.n;
        std::memcpy(prev.mid, w.path.mid, sizeof(float) * static_cast<std::size_t>(prev.n));
        std::memcpy(prev.fm, w.path.fm, sizeof(float) * static_cast<std::size_t>(prev.n));
    }
}

// Certified bisection. Within one sweep the model XE is a non-decreasing function of the float
// height: every operation it applies to h is monotone (float +, -, *, / and sqrt and the
// correctly rounded pow, exp and cosh round a monotone exact value), region by region, and
// xe_monotone checks at the region boundaries that the height XE2 is taken at does not fall
// back. A search's decision at a midpoint is a monotone function of the model value too: "go
// up" for all values up to some bound, "stop" in between, "go down" above. So one exactly
// evaluated height whose value says "go up" proves "go up" for every lower height, and one
// that says "go down" proves it for every higher height. The search predicts its root, decides
// the midpoints far from it by side alone, evaluates the model exactly near it, and then proves
// the guessed decisions with the exact value at the highest guessed "up" and the lowest guessed
// "down" midpoint (or an exact midpoint beyond them). A search whose guesses do not all hold is
// run again the plain way. Every decision is thereby the plain search's, and so is the result.

// The height XE takes the F2 shape at (XE(h) = XE2(..., xe2_height(h))), h in (0, HMF2I]; NaN on
// the linear branch of the intermediate region, which has no F2 shape.
float xe2_height(float h) {
    const auto& I = rs().IRIPAR;
    const bool no_f1 = I.D1 <= 0.0f || I.D1 >= 90.0f;
    if (no_f1 ? h >= I.HZ : h >= I.HMF1I) return h;
    if (!no_f1 && h >= I.HZ) return f1_height(h, I.HMF1I, I.D1);
    if (I.HST < 0.0f) return std::numeric_limits<float>::quiet_NaN();
    float XS = h;
    if (I.HST != I.HVTOP) {
        const float s = I.TIRI < 0.0f ? -1.0f : 1.0f;
        XS = I.HZ + I.TIRI / 2.0f - s * std::sqrt(I.TIRI * (I.HZ - h + I.TIRI / 4.0f));
    }
    return (I.D1 > 0.0f && I.D1 <= 90.0f) ? f1_height(XS, I.HMF1I, I.D1) : XS;
}

// True when XE is non-decreasing over the floats of [HVTOP, HMF2I] (the heights an XH search
// visits). Each region maps h monotonically to the F2-shape height y when its float operations
// stay in their monotone domains (the power's base >= 0, the intermediate region's square root
// of a value >= 0; both monotone in h, so checked at the region's ends), y stays at or below
// HMF2I (XE2 is non-decreasing in y there), and y does not fall at a region boundary.
bool xe_monotone() {
    const auto& I = rs().IRIPAR;
    const float v[] = {I.FOF2I, I.HMF2I, I.B0, I.B1, I.HVTOP, I.HZ, I.HST, I.TIRI, I.D1, I.HMF1I};
    for (float x : v)
        if (!std::isfinite(x)) return false;
    if (!(I.FOF2I > 0.0f && I.B0 > 0.0f && I.B1 > 0.0f && I.HVTOP > 0.0f && I.HVTOP < I.HMF2I &&
          I.HST >= 0.0f))
        return false;
    const bool no_f1 = I.D1 <= 0.0f || I.D1 >= 90.0f;
    const bool f1_low = I.D1 > 0.0f && I.D1 <= 90.0f;  // the F1 transform below HZ
    if (f1_low && !(I.HMF1I > 0.0f && I.HMF1I <= I.HMF2I)) return false;
    const float inf = std::numeric_limits<float>::infinity();
    // The intermediate region: [HVTOP, top4).
    const float top4 = no_f1 ? I.HZ : std::min(I.HZ, I.HMF1I);
    if (top4 > I.HVTOP) {
        const float last = std::nextafter(top4, -inf);
        if (I.HST != I.HVTOP) {
            for (float h : {I.HVTOP, last})
                if (!(I.TIRI * (I.HZ - h + I.TIRI / 4.0f) >= 0.0f)) return false;
            if (f1_low) {
                const float s = I.TIRI < 0.0f ? -1.0f : 1.0f;
                const float XS = I.HZ + I.TIRI / 2.0f - s * std::sqrt(I.TIRI * (I.HZ - last + I.TIRI / 4.0f));
                if (!(XS <= I.HMF1I)) return false;
            }
        }
        if (std::isnan(xe2_height(I.HVTOP))) return false;
    }
    if (!(xe2_height(I.HMF2I) <= I.HMF2I)) return false;
    for (float b : {I.HZ, I.HMF1I}) {
        if (!(b > I.HVTOP && b <= I.HMF2I)) continue;
        if (!(xe2_height(std::nextafter(b, -inf)) <= xe2_height(b))) return false;
    }
    return true;
}

// The plain search's decision at a model value: -1 up (the value is at or below f), +1 down, 0
// stop.
inline int xh_side(float f, float fm) {
    if (std::fabs(f - fm) < 1e-5f) return 0;
    return fm <= f ? -1 : 1;
}

// The results of the sweep's searches so far, the latest last: the table index, frequency (MHz)
// and height (km) of up to three of them, which predict the next ones.
struct XhHistory {
    int n = 0;
    int K[3];
    float f[3], h[3];
    void push(int k, float fr, float ht) {
        if (n == 3) {
            for (int j = 0; j < 2; ++j) {
                K[j] = K[j + 1];
                f[j] = f[j + 1];
                h[j] = h[j + 1];
            }
            n = 2;
        }
        K[n] = k;
        f[n] = fr;
        h[n] = ht;
        ++n;
    }
};

// The halvings of the certified searches' lanes whose decisions need no model value: a
// midpoint at or below the proven "up" bound cLo goes up, at or above the proven "down" bound
// cHi down; between them one below `below` is guessed up (the highest such midpoint kept in
// sLo), one above `above` guessed down (the lowest in sHi). A lane stops at a bracket narrower
// than 1e-4 km (eval false), at a midpoint that needs the model (eval true) or after
// kMaxHalvings halvings; mid is its last midpoint.
struct XhGuess {
    float lo[kXhLanes], hi[kXhLanes], sLo[kXhLanes], sHi[kXhLanes], cLo[kXhLanes], cHi[kXhLanes];
    float below[kXhLanes], above[kXhLanes], mid[kXhLanes];
    int steps[kXhLanes];
    bool active[kXhLanes], eval[kXhLanes];
};

#if defined(__SSE2__)
// All lanes in lock step on one vector: the lanes' chains overlap and the guessed sides, which
// fall either way, are selections rather than branches. Every lane's float operations and
// comparisons are those of the loop in the other branch of this #if.
void guess_halvings(XhGuess& g) {
    __m128 lo = _mm_loadu_ps(g.lo), hi = _mm_loadu_ps(g.hi), sLo = _mm_loadu_ps(g.sLo), sHi = _mm_loadu_ps(g.sHi);
    const __m128 cLo = _mm_loadu_ps(g.cLo), cHi = _mm_loadu_ps(g.cHi);
    const __m128 below = _mm_loadu_ps(g.below), above = _mm_loadu_ps(g.above);
    __m128 mid = _mm_loadu_ps(g.mid);
    __m128i st = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.steps));
    const __m128 half = _mm_set1_ps(0.5f), tol = _mm_set1_ps(1e-4f), sign = _mm_set1_ps(-0.0f);
    const __m128i limit = _mm_set1_epi32(kMaxHalvings);
    __m128 act = _mm_castsi128_ps(_mm_set_epi32(g.active[3] ? -1 : 0, g.active[2] ? -1 : 0,
                                                g.active[1] ? -1 : 0, g.active[0] ? -1 : 0));
    __m128 eval = _mm_setzero_ps();
    const auto select = [](__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); };
    for (;;) {
        act = _mm_and_ps(act, _mm_castsi128_ps(_mm_cmplt_epi32(st, limit)));
        if (_mm_movemask_ps(act) == 0) break;
        const __m128 m = _mm_mul_ps(_mm_add_ps(lo, hi), half);  // (lo + hi) / 2, exactly
        mid = select(act, m, mid);
        const __m128 wide = _mm_cmpnlt_ps(_mm_andnot_ps(sign, _mm_sub_ps(hi, lo)), tol);  // !(|hi - lo| < 1e-4)
        act = _mm_and_ps(act, wide);
        const __m128 up_c = _mm_cmple_ps(m, cLo), down_c = _mm_cmpge_ps(m, cHi);
        const __m128 open = _mm_andnot_ps(_mm_or_ps(up_c, down_c), act);
        const __m128 up_g = _mm_and_ps(open, _mm_cmplt_ps(m, below));
        const __m128 down_g = _mm_and_ps(open, _mm_cmpgt_ps(m, above));
        const __m128 up = _mm_or_ps(up_c, up_g);
        const __m128 decided = _mm_or_ps(up, _mm_or_ps(down_c, down_g));
        eval = _mm_or_ps(eval, _mm_andnot_ps(decided, act));
        act = _mm_and_ps(act, decided);
        lo = select(_mm_and_ps(act, up), m, lo);
        hi = select(_mm_andnot_ps(up, act), m, hi);
        sLo = select(up_g, m, sLo);
        sHi = select(down_g, _mm_min_ps(m, sHi), sHi);
        st = _mm_sub_epi32(st, _mm_castps_si128(act));
    }
    _mm_storeu_ps(g.lo, lo);
    _mm_storeu_ps(g.hi, hi);
    _mm_storeu_ps(g.sLo, sLo);
    _mm_storeu_ps(g.sHi, sHi);
    _mm_storeu_ps(g.mid, mid);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g.steps), st);
    const int e = _mm_movemask_ps(eval);
    for (int i = 0; i < kXhLanes; ++i) g.eval[i] = (e >> i & 1) != 0;
}
#else
void guess_halvings(XhGuess& g) {
    for (int i = 0; i < kXhLanes; ++i) {
        g.eval[i] = false;
        if (!g.active[i]) continue;
        float lo = g.lo[i], hi = g.hi[i], sLo = g.sLo[i], sHi = g.sHi[i], mid = g.mid[i];
        int st = g.steps[i];
        for (; st < kMaxHalvings; ++st) {
            mid = (lo + hi) / 2.0f;
            if (std::fabs(hi - lo) < 1e-4f) break;
            const bool up_c = mid <= g.cLo[i], down_c = mid >= g.cHi[i];
            const bool up_g = !up_c && !down_c && mid < g.below[i];
            const bool down_g = !up_c && !down_c && mid > g.above[i];
            const bool up = up_c || up_g;
            if (!(up || down_c || down_g)) {
                g.eval[i] = true;
                break;
            }
            lo = up ? mid : lo;
            hi = up ? hi : mid;
            sLo = up_g ? mid : sLo;
            sHi = down_g ? std::min(sHi, mid) : sHi;
        }
        g.lo[i] = lo;
        g.hi[i] = hi;
        g.sLo[i] = sLo;
        g.sHi[i] = sHi;
        g.mid[i] = mid;
        g.steps[i] = st;
    }
}
#endif

// The certified form of xh_lanes for searches with three results before them in the sweep.
void xh_lanes_certified(XhLanes& w, i16 K0, int n, const XhHistory& hist) {
    const auto& I = rs().IRIPAR;
    const auto& T = rs().TABPRF;
    const float inf = std::numeric_limits<float>::infinity();
    float x0[kXhLanes], x1[kXhLanes], win[kXhLanes], certLo[kXhLanes], certHi[kXhLanes];
    float specLo[kXhLanes], specHi[kXhLanes];
    double slope_of[kXhLanes];
    int live_idx[kXhLanes], m = 0;
    // The root's height predicted from the offsets of the three results from their table
    // heights (a parabola in the table index), and the slope dh/df of the last two.
    double off[3];
    for (int j = 0; j < 3; ++j) off[j] = static_cast<double>(hist.h[j]) - T.TABHGT2(static_cast<i16>(hist.K[j]));
    const double dhdf_raw = (static_cast<double>(hist.h[2]) - hist.h[1]) / (static_cast<double>(hist.f[2]) - hist.f[1]);
    const double dhdf = std::isfinite(dhdf_raw) && dhdf_raw > 0.0 ? dhdf_raw : 0.0;
    for (int i = 0; i < n; ++i) {
        const float f = T.TABFRQ2(K0 - i);
        if (start_lane(w, i, f, I)) {
            const double k = K0 - i;
            const double k0 = hist.K[0], k1 = hist.K[1], k2 = hist.K[2];
            const double p = off[0] * (k - k1) * (k - k2) / ((k0 - k1) * (k0 - k2)) +
                             off[1] * (k - k0) * (k - k2) / ((k1 - k0) * (k1 - k2)) +
                             off[2] * (k - k0) * (k - k1) / ((k2 - k0) * (k2 - k1));
            double x = T.TABHGT2(static_cast<i16>(K0 - i)) + p;
            if (!(x >= I.HVTOP)) x = I.HVTOP;
            if (!(x <= I.HMF2I)) x = I.HMF2I;
            x0[m] = static_cast<float>(x);
            live_idx[m++] = i;
        }
    }
    if (m == 0) return;
    float v0[kXhLanes];
    xe_lanes(m, x0, v0);
    for (int k = 0; k < m; ++k) {
        const int i = live_idx[k];
        const float f = w.f[i];
        // dh/df at f from the parabola h(f) through the three results, when it is sound.
        double slope = dhdf;
        {
            const double fa = hist.f[0], fb = hist.f[1], fc = hist.f[2], x = f;
            const double d = (fa - fb) * (fa - fc) * (fb - fc);
            const double s2 = hist.h[0] * ((x - fb) + (x - fc)) / ((fa - fb) * (fa - fc)) +
                              hist.h[1] * ((x - fa) + (x - fc)) / ((fb - fa) * (fb - fc)) +
                              hist.h[2] * ((x - fa) + (x - fb)) / ((fc - fa) * (fc - fb));
            if (d != 0.0 && std::isfinite(s2) && s2 > 0.5 * dhdf && s2 < 2.0 * dhdf) slope = s2;
        }
        const double corr = (static_cast<double>(f) - v0[k]) * slope;
        // The second height lies a little beyond the Newton estimate, away from x0, so that the
        // two likely fall on either side of the stopping band (1e-5 MHz either side of f).
        double x = x0[k] + corr + (corr > 0.0 ? 1.0 : -1.0) * (1.1e-5 * slope + 0.02 * std::fabs(corr));
        if (!(x >= I.HVTOP)) x = I.HVTOP;
        if (!(x <= I.HMF2I)) x = I.HMF2I;
        x1[i] = static_cast<float>(x);
        certLo[i] = -inf;
        certHi[i] = inf;
        specLo[i] = -inf;
        specHi[i] = inf;
        const int side = xh_side(f, v0[k]);
        if (side < 0) certLo[i] = x0[k];
        if (side > 0) certHi[i] = x0[k];
        slope_of[i] = slope;
    }
    {
        // The root estimate from the secant through the exact values at x0 and x1; the
        // midpoints within `win` of it are evaluated, the others guessed by side.
        float xs[kXhLanes], v1[kXhLanes];
        for (int k = 0; k < m; ++k) xs[k] = x1[live_idx[k]];
        xe_lanes(m, xs, v1);
        for (int k = 0; k < m; ++k) {
            const int i = live_idx[k];
            const float f = w.f[i];
            const int side = xh_side(f, v1[k]);
            if (side < 0) certLo[i] = std::max(certLo[i], xs[k]);
            if (side > 0) certHi[i] = std::min(certHi[i], xs[k]);
            const double sec = (static_cast<double>(xs[k]) - x0[k]) / (static_cast<double>(v1[k]) - v0[k]);
            double slope = slope_of[i];
            if (std::isfinite(sec) && sec > 0.5 * slope && sec < 2.0 * slope) slope = sec;
            const double corr = (static_cast<double>(f) - v1[k]) * slope;
            double x = xs[k] + corr;
            if (!(x >= I.HVTOP)) x = I.HVTOP;
            if (!(x <= I.HMF2I)) x = I.HMF2I;
            x1[i] = static_cast<float>(x);
            win[i] = static_cast<float>(1.05e-5 * slope + 0.7 * std::fabs(corr));
            if (dhdf == 0.0) win[i] = inf;
        }
    }
    // Each lane halves on its own while its midpoints are decided without the model, up to the
    // next midpoint that needs the exact value; those of all lanes are evaluated together.
    int steps[kXhLanes];
    for (int i = 0; i < n; ++i) steps[i] = 0;
    for (;;) {
        float hs[kXhLanes], fms[kXhLanes];
        int lane[kXhLanes], ne = 0;
        XhGuess g;
        for (int i = 0; i < kXhLanes; ++i) {
            const bool on = i < n && w.live[i];
            g.active[i] = on;
            g.lo[i] = on ? w.lo[i] : 0.0f;
            g.hi[i] = on ? w.hi[i] : 0.0f;
            g.sLo[i] = on ? specLo[i] : 0.0f;
            g.sHi[i] = on ? specHi[i] : 0.0f;
            g.cLo[i] = on ? certLo[i] : 0.0f;
            g.cHi[i] = on ? certHi[i] : 0.0f;
            g.below[i] = on ? x1[i] - win[i] : 0.0f;
            g.above[i] = on ? x1[i] + win[i] : 0.0f;
            g.mid[i] = on ? w.result[i] : 0.0f;
            g.steps[i] = on ? steps[i] : 0;
        }
        guess_halvings(g);
        for (int i = 0; i < n; ++i) {
            if (!w.live[i]) continue;
            w.lo[i] = g.lo[i];
            w.hi[i] = g.hi[i];
            specLo[i] = g.sLo[i];
            specHi[i] = g.sHi[i];
            w.mid[i] = g.mid[i];
            w.result[i] = g.mid[i];
            steps[i] = g.steps[i];
            if (g.eval[i]) {
                hs[ne] = g.mid[i];
                lane[ne++] = i;
            } else {
                w.live[i] = false;
            }
        }
        if (ne == 0) break;
        xe_lanes(ne, hs, fms);
        for (int k = 0; k < ne; ++k) {
            const int i = lane[k];
            ++steps[i];
            const int side = xh_side(w.f[i], fms[k]);
            if (side == 0) {
                w.live[i] = false;
            } else if (side < 0) {
                w.lo[i] = hs[k];
                certLo[i] = std::max(certLo[i], hs[k]);
            } else {
                w.hi[i] = hs[k];
                certHi[i] = std::min(certHi[i], hs[k]);
            }
        }
    }
    // The proof of the guesses.
    float hs[2 * kXhLanes], fms[2 * kXhLanes];
    int lane[2 * kXhLanes], want[2 * kXhLanes], ne = 0;
    for (int k = 0; k < m; ++k) {
        const int i = live_idx[k];
        if (specLo[i] > certLo[i]) {
            hs[ne] = specLo[i];
            want[ne] = -1;
            lane[ne++] = i;
        }
        if (specHi[i] < certHi[i]) {
            hs[ne] = specHi[i];
            want[ne] = 1;
            lane[ne++] = i;
        }
    }
    bool failed[kXhLanes] = {};
    for (int a = 0; a < ne; a += kCrLanes) {
        const int c = std::min(kCrLanes, ne - a);
        xe_lanes(c, hs + a, fms + a);
    }
    for (int j = 0; j < ne; ++j) {
        const int i = lane[j];
        const int side = xh_side(w.f[i], fms[j]);
        if (side != want[j]) failed[i] = true;
        if (side < 0) certLo[i] = std::max(certLo[i], hs[j]);
        if (side > 0) certHi[i] = std::min(certHi[i], hs[j]);
    }
    // A lane whose guesses fail searches again from the start, the plain way except at the
    // midpoints its exact values decide (at or below certLo up, at or above certHi down: a
    // value of -inf or +inf there makes the same decision).
    for (int k = 0; k < m; ++k) {
        const int i = live_idx[k];
        if (!failed[i]) continue;
        float& cLo = certLo[i];
        float& cHi = certHi[i];
        const float f = w.f[i];
        w.result[i] = bisect_height(f, I.HVTOP, I.HMF2I, [&](int, float mid) {
            if (mid <= cLo) return -inf;
            if (mid >= cHi) return inf;
            const float v = XE(mid);
            const int side = xh_side(f, v);
            if (side < 0) cLo = mid;
            if (side > 0) cHi = mid;
            return v;
        });
    }
#ifdef VORN_XH_CHECK
    for (int k = 0; k < m; ++k) {
        const int i = live_idx[k];
        const float plain = bisect_height(w.f[i], I.HVTOP, I.HMF2I, [](int, float mid) { return XE(mid); });
        if (std::memcmp(&plain, &w.result[i], sizeof plain) != 0) {
            std::fprintf(stderr, "vorn: XH check: certified search gave %.9g, plain search %.9g (f %.9g MHz)\n",
                         static_cast<double>(w.result[i]), static_cast<double>(plain), static_cast<double>(w.f[i]));
            std::abort();
        }
    }
#endif
}

}  // namespace

bool CAL_IRI_FIT_ERROR(float& ERR1, float& ERR2, FitErrorLimit limit) {
    const auto& I = rs().IRIPAR;
    const auto& T = rs().TABPRF;
    ERR1 = 0.0f;
    ERR2 = 0.0f;
    // The table from its top down to the first frequency below FOEI (or NaN).
    i16 Klow = T.NHT2 + 1;
    while (Klow > 1 && T.TABFRQ2(static_cast<i16>(Klow - 1)) >= I.FOEI) --Klow;
    XhPath prev;
    XhLanes w;
    XhHistory hist;
    const bool certified = xe_monotone();
    for (int K0 = T.NHT2; K0 >= Klow; K0 -= kXhLanes) {
        const int n = std::min(kXhLanes, K0 - Klow + 1);
        if (certified && hist.n == 3) {
            xh_lanes_certified(w, static_cast<i16>(K0), n, hist);
        } else {
            xh_lanes(w, static_cast<i16>(K0), n, prev);
        }
        for (int i = 0; i < n; ++i)
            if (w.f[i] < I.FOF2I && w.f[i] >= I.FOEI) hist.push(K0 - i, w.f[i], w.result[i]);
        // The sums in the order of the table, from the top down.
        for (int i = 0; i < n; ++i) {
            const i16 K = static_cast<i16>(K0 - i);
            const float f = w.f[i];
            const float HI = w.result[i];
            const float D = T.TABHGT2(K) - HI;
            if (I.D1 <= 0.0f || I.D1 >= 90.0f || (f > I.FOF1I && HI > I.HMF1I)) {
                ERR2 = ERR2 + D * D;
            } else {
                ERR1 = ERR1 + D * D;
            }
        }
        // Written as "not below" so that a NaN sum (a NaN error never decides "below") stops too.
        const bool at_limit = (limit.of == FitErrorLimit::Of::total && !(ERR1 + ERR2 < limit.limit_km2)) ||
                              (limit.of == FitErrorLimit::Of::err1 && !(ERR1 < limit.limit_km2));
        if (at_limit && K0 - n >= Klow) {
#ifdef VORN_XH_CHECK
            float full1 = 0.0f, full2 = 0.0f;
            CAL_IRI_FIT_ERROR(full1, full2);
            const float full = limit.of == FitErrorLimit::Of::total ? full1 + full2 : full1;
            if (full < limit.limit_km2) {
                std::fprintf(stderr, "vorn: XH check: sweep stopped at limit %.9g, full error %.9g\n",
                             static_cast<double>(limit.limit_km2), static_cast<double>(full));
                std::abort();
            }
#endif
            return false;
        }
    }
    return true;
}

void CALD1(float& D1, float& ERR1, float& ERR2, bool limit_sweeps) {
    float BEST = 1e10f;
    float DBEST = D1;
    float STEP = 0.2f;
    float LO = 0.0f, HI = 5.0f;
    // The caller reads ERR2 of the last model measured; when that sweep stopped at the limit it
    // is measured again in full at the end.
    bool last_partial = false;
    float last_trial = 0.0f;
    for (;;) {
        float Trial = LO;
        // March upwards from LO while the error falls; each trial is at least 0.01 above the last.
        for (;;) {
            Trial = Trial + STEP;
            Trial = static_cast<float>(f_int((Trial + 0.005f) * 100.0f)) / 100.0f;
            D1 = Trial;
            CALHSTHZ(1);
            if (rs().IRIPAR.HZ != 0.0f) {
                const FitErrorLimit limit = limit_sweeps ? FitErrorLimit{FitErrorLimit::Of::err1, BEST} : FitErrorLimit{};
                last_partial = !CAL_IRI_FIT_ERROR(ERR1, ERR2, limit);
                last_trial = Trial;
                if (ERR1 < BEST) {
                    BEST = ERR1;
                    DBEST = Trial;
                } else {
                    break;
                }
            }
            if (Trial < LO || Trial > HI) break;
        }
        LO = DBEST - STEP;
        HI = DBEST + STEP;
        STEP = STEP / 2.0f;
        if (!(STEP > 0.005f)) break;
    }
    if (last_partial) {
        // Same inputs as that trial, so CALHSTHZ rebuilds its region; the fields are put back.
        auto& I = rs().IRIPAR;
        const Iripar kept = I;
        D1 = last_trial;
        CALHSTHZ(1);
        float e1 = 0.0f;
        CAL_IRI_FIT_ERROR(e1, ERR2);
        I = kept;
    }
    D1 = DBEST;
    ERR1 = BEST;
}

void ADUJST_B0B1D1(bool LF1, float& ERRBEST) {
    auto& I = rs().IRIPAR;
    float B0S = I.B0, B1S = I.B1, D1S = I.D1, HMF1S = I.HMF1I;
    float DB0 = 4.0f, DB1 = 0.2f, DD1 = 0.2f;
    int32_t MODE = 2;
    float SB0 = 1.0f, SB1 = 1.0f, SD1 = -1.0f;
    if (LF1) {
        MODE = 1;
        I.FOF1I = rs().LAYPAR.FBND(3);
    }
    // The search comes back to models it has measured (a step back to the point it came from):
    // their errors are remembered by the model fields the error depends on. The other fields it
    // reads (FOF2I, HMF2I, FOEI, HVTOP, the 1-km table) do not change during the search.
    struct Measured {
        float key[8];
        float E1, E2;
    };
    std::vector<Measured> measured;
    // A model whose sweep stopped at the limit keeps its partial errors: they are at or above
    // that limit, and ERRBEST only falls, so they reject the model again as the full ones would.
    auto fit_error = [&](float& E1, float& E2) {
        const float key[8] = {I.B0, I.B1, I.D1, I.HMF1I, I.HST, I.HZ, I.TIRI, I.FOF1I};
        for (const auto& m : measured) {
            if (std::memcmp(m.key, key, sizeof key) == 0) {
                E1 = m.E1;
                E2 = m.E2;
                return;
            }
        }
        CAL_IRI_FIT_ERROR(E1, E2, {FitErrorLimit::Of::total, ERRBEST});
        Measured m;
        std::memcpy(m.key, key, sizeof key);
        m.E1 = E1;
        m.E2 = E2;
        measured.push_back(m);
    };
    // One evaluation of the current trial; true when it lowers the total error.
    auto accepted = [&](bool new_hmf1) {
        if (LF1 && new_hmf1) {
            I.HMF1I = IRI_F2_BASIC2(I.FOF1I);
            if (I.HMF1I == 0.0f) return false;
        }
        CALHSTHZ(MODE);
        if (I.HZ == 0.0f) return false;
        float E1 = 0.0f, E2 = 0.0f;
        fit_error(E1, E2);
        const float E = E1 + E2;
        if (E < ERRBEST) {
            ERRBEST = E;
            return true;
        }
        return false;
    };
    // The search ends when the B0 step has been halved below 0.1 km; the round bound only guards
    // against an error that keeps falling without end.
    for (int round = 0; round < 100000; ++round) {
        // B0: one trial upwards; when it fails, one downwards.
        SB0 = 1.0f;
        I.B0 = B0S + SB0 * DB0;
        if (accepted(true)) {
            B0S = I.B0;
            HMF1S = I.HMF1I;
        } else {
            SB0 = -1.0f;
            I.B0 = B0S + SB0 * DB0;
            if (accepted(true)) {
                B0S = I.B0;
                HMF1S = I.HMF1I;
            }
        }
        I.B0 = B0S;
        I.HMF1I = HMF1S;
        // B1: likewise; a trial at or below 1.0 is not evaluated and counts as failed in both
        // directions, so that the steps can still be halved.
        SB1 = 1.0f;
        I.B1 = B1S + SB1 * DB1;
        if (I.B1 <= 1.0f) {
            SB1 = -1.0f;
        } else if (accepted(true)) {
            B1S = I.B1;
            HMF1S = I.HMF1I;
        } else {
            SB1 = -1.0f;
            I.B1 = B1S + SB1 * DB1;
            if (I.B1 > 1.0f && accepted(true)) {
                B1S = I.B1;
                HMF1S = I.HMF1I;
            }
        }
        I.B1 = B1S;
        I.HMF1I = HMF1S;
        // D1 (F1 layer only), with the F1 peak height of the accepted B0 and B1. A downward trial
        // below 0.01 (the smallest value the D1 search takes) is not evaluated and counts as
        // failed: at 0 or below the model has no F1 layer left, and such a D1 is written as
        // missing.
        if (LF1) {
            SD1 = 1.0f;
            I.D1 = D1S + SD1 * DD1;
            if (accepted(false)) {
                D1S = I.D1;
            } else {
                SD1 = -1.0f;
                I.D1 = D1S + SD1 * DD1;
                if (I.D1 >= kD1Floor && accepted(false)) D1S = I.D1;
            }
            I.D1 = D1S;
        }
        if (SB0 == -1.0f && SB1 == -1.0f && SD1 == -1.0f) {
            DB0 = DB0 / 2.0f;
            DB1 = DB1 / 2.0f;
            DD1 = DD1 / 2.0f;
        }
        if (DB0 <= 0.1f) break;
    }
    I.B0 = f_anint((B0S + 0.001f) * 100.0f) / 100.0f;
    I.B1 = f_anint((B1S + 0.001f) * 100.0f) / 100.0f;
    I.D1 = f_anint((D1S + 0.001f) * 100.0f) / 100.0f;
}

}  // namespace vorn
