// Profile tables built from analytic layers, laid out as the 1-km tabulation lays them out:
// grid heights on whole kilometres, each piece closed by its exact end point, the valley's part
// ends at ZME + T3, ZME + (T3 + T3) and ZME + W snapped to 0.001 km.
#pragma once
#include <cmath>
#include <functional>
#include <vector>

#include "common/conversions.h"
#include "state/runstate.h"

namespace vorn::qptest {

struct Point {
    float h, f;
};

class Table {
public:
    std::vector<Point> pts;

    void add(float h, float f) { pts.push_back({h, f}); }
    float last() const { return pts.back().h; }

    // Grid heights above the last point and below hend (or at most hend - 0.0005 when peak),
    // then the end point itself.
    void piece(const std::function<double(double)>& fn2, float hend, float fend) {
        for (double g = std::floor(last()) + 1.0; g < hend - 0.0005; g += 1.0)
            if (g > last() + 0.0001) add(static_cast<float>(g), static_cast<float>(std::sqrt(fn2(g))));
        add(hend, fend);
    }

    void install() const {
        rs().TABPRF.NHT = static_cast<i16>(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            rs().TABPRF.TABHGT(static_cast<long>(i + 1)) = pts[i].h;
            rs().TABPRF.TABFRQ(static_cast<long>(i + 1)) = pts[i].f;
        }
    }
};

// Valley part ends as the tabulation computes them.
struct ValleyEnds {
    float T3, H1, H2, H3;
};
inline ValleyEnds valley_ends(float zme, float w) {
    const float t3 = w / 3.0f;
    return {t3, round3(zme + t3), round3(zme + (t3 + t3)), round3(zme + w)};
}

struct Layers {
    double foE = 3.2, zme = 110.0, ymE = 14.0;  // parabolic E layer
    float W = 21.0f;                            // valley width
    double fv = 2.6;                            // valley floor
    bool f1 = true;
    double foF1 = 4.6, zmF1 = 185.0;
    double foF2 = 7.8, zmF2 = 290.0;
};

// The daytime profile without an F1 layer.
inline Layers no_f1_layers() {
    Layers L;
    L.f1 = false;
    return L;
}

// A night profile: weak E layer, wide valley, low F2.
inline Layers night_layers() {
    Layers L;
    L.foE = 0.9, L.zme = 112.5, L.ymE = 20.0, L.W = 62.5f, L.fv = 0.4;
    L.f1 = false, L.foF2 = 4.1, L.zmF2 = 330.0;
    return L;
}

// E (parabolic in height, from 0.2 MHz), valley (parabolic descent, flat floor, linear rise),
// F1 and F2 (parabolic in height, peak at the top). Sets LAYPAR's ZME, ZMF1, VALWID as well.
inline Table analytic_table(const Layers& L) {
    Table t;
    const float zme = static_cast<float>(L.zme);
    const double e2 = L.foE * L.foE;
    t.add(round3(static_cast<float>(L.zme - L.ymE * std::sqrt(1.0 - 0.04 / e2))), 0.2f);
    t.piece([&](double h) { const double u = (L.zme - h) / L.ymE; return e2 * (1 - u * u); }, zme,
            static_cast<float>(L.foE));
    const ValleyEnds v = valley_ends(zme, L.W);
    const double v2 = L.fv * L.fv;
    if (L.W > 0) {
        t.piece([&](double h) { const double u = (h - L.zme) / v.T3; return e2 - (e2 - v2) * u * u; },
                v.H1, static_cast<float>(L.fv));
        t.piece([&](double) { return v2; }, v.H2, static_cast<float>(L.fv));
        t.piece(
            [&](double h) {
                const double f = L.fv + (L.foE - L.fv) / v.T3 * (h - L.zme - (v.T3 + v.T3));
                return f * f;
            },
            v.H3, static_cast<float>(L.foE));
    }
    double fb = L.foE, hb = L.W > 0 ? v.H3 : zme;
    if (L.f1) {
        const double b2 = fb * fb, p2 = L.foF1 * L.foF1, hb1 = hb;
        t.piece([&](double h) { const double u = (L.zmF1 - h) / (L.zmF1 - hb1); return b2 + (p2 - b2) * (1 - u * u); },
                static_cast<float>(L.zmF1), static_cast<float>(L.foF1));
        fb = L.foF1;
        hb = L.zmF1;
    }
    const double b2 = fb * fb, p2 = L.foF2 * L.foF2;
    t.piece([&](double h) { const double u = (L.zmF2 - h) / (L.zmF2 - hb); return b2 + (p2 - b2) * (1 - u * u); },
            static_cast<float>(L.zmF2), static_cast<float>(L.foF2));
    rs().LAYPAR.ZME = zme;
    rs().LAYPAR.ZMF1 = L.f1 ? static_cast<float>(L.zmF1) : 0.0f;
    rs().LAYPAR.VALWID = L.W;
    return t;
}

// The chain in QPSEG evaluated at a height: the segment whose radius range holds it.
inline double chain_fn2(double h) {
    const double r = h + 6370.0, x = 1.0 / r;
    int i = 1;
    while (i < rs().QPSEG.NQPSEG && r > rs().QPSEG.QPR(i) + 1e-6) ++i;
    return rs().QPSEG.QPA(i) * x * x + rs().QPSEG.QPB(i) * x + rs().QPSEG.QPC(i);
}

inline float max_qpx() {
    float m = 0;
    for (int i = 1; i <= rs().QPSEG.NQPSEG; ++i) m = std::max(m, rs().QPSEG.QPX(i));
    return m;
}

}  // namespace vorn::qptest
