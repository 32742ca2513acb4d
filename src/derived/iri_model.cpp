#include "derived/iri_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/conversions.h"
#include "common/crmath.h"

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
    float X[kCrLanes], B1[kCrLanes], P[kCrLanes], E[kCrLanes], C[kCrLanes];
    m = 0;
    for (int i = 0; i < n; ++i) {
        if (!todo[i]) continue;
        X[m] = (I.HMF2I - arg[i]) / I.B0;
        B1[m] = I.B1;
        idx[m++] = i;
    }
    if (m == 0) return;
    cr_powf_lanes(m, X, B1, P);
    for (int k = 0; k < m; ++k) {
        if (P[k] > 10.0f) P[k] = 10.0f;
        P[k] = -P[k];
    }
    cr_expf_lanes(m, P, E);
    cr_coshf_lanes(m, X, C);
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

// Heights of the model for the frequencies TABFRQ2(K0), TABFRQ2(K0 - 1), ... (n of them) into
// w.result; `prev` is the path of the search before them and becomes that of the last one.
void xh_lanes(XhLanes& w, i16 K0, int n, XhPath& prev) {
    const auto& I = rs().IRIPAR;
    const auto& T = rs().TABPRF;
    int last = -1;
    for (int i = 0; i < n; ++i) {
        const float f = T.TABFRQ2(K0 - i);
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
            last = i;
        }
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

}  // namespace

void CAL_IRI_FIT_ERROR(float& ERR1, float& ERR2) {
    const auto& I = rs().IRIPAR;
    const auto& T = rs().TABPRF;
    ERR1 = 0.0f;
    ERR2 = 0.0f;
    // The table from its top down to the first frequency below FOEI (or NaN).
    i16 Klow = T.NHT2 + 1;
    while (Klow > 1 && T.TABFRQ2(static_cast<i16>(Klow - 1)) >= I.FOEI) --Klow;
    XhPath prev;
    XhLanes w;
    for (int K0 = T.NHT2; K0 >= Klow; K0 -= kXhLanes) {
        const int n = std::min(kXhLanes, K0 - Klow + 1);
        xh_lanes(w, static_cast<i16>(K0), n, prev);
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
    }
}

void CALD1(float& D1, float& ERR1, float& ERR2) {
    float BEST = 1e10f;
    float DBEST = D1;
    float STEP = 0.2f;
    float LO = 0.0f, HI = 5.0f;
    for (;;) {
        float Trial = LO;
        // March upwards from LO while the error falls; each trial is at least 0.01 above the last.
        for (;;) {
            Trial = Trial + STEP;
            Trial = static_cast<float>(f_int((Trial + 0.005f) * 100.0f)) / 100.0f;
            D1 = Trial;
            CALHSTHZ(1);
            if (rs().IRIPAR.HZ != 0.0f) {
                CAL_IRI_FIT_ERROR(ERR1, ERR2);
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
    auto fit_error = [&](float& E1, float& E2) {
        const float key[8] = {I.B0, I.B1, I.D1, I.HMF1I, I.HST, I.HZ, I.TIRI, I.FOF1I};
        for (const auto& m : measured) {
            if (std::memcmp(m.key, key, sizeof key) == 0) {
                E1 = m.E1;
                E2 = m.E2;
                return;
            }
        }
        CAL_IRI_FIT_ERROR(E1, E2);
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
