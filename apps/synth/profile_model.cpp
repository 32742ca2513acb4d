/*
 * Builds a plasma-frequency profile from its layers and answers where a wave reflects and how the
 * frequency falls off near that point. build must succeed first: it fills a list of pieces that
 * touch and rise in height, and fn and reflect search that list from the bottom. chapman_z inverts
 * the Chapman shape, both to fit a layer's thickness in build and to find a height in reflect.
 * piece_fn_at and drop2 take distances instead of heights, to keep digits that a difference of
 * heights would lose.
 */
#include "synth/profile_model.h"

#include <cmath>
#include <sstream>

namespace vorn::synth {

namespace {

// Chapman exponent A(z) = 0.5*(1 - z - exp(-z)); fN^2 = fo^2 exp(A(z)).
double chapman_a(double z) { return 0.5 * (1.0 - z - std::exp(-z)); }

// expm1(d) - d without cancellation for small d.
double expm1_minus(double d) {
    // For small d the two terms nearly cancel, so the series d^2/2 + d^3/6 + ... is summed
    // instead. Each pass turns one term into the next: at k = 3, d^2/2 times d/3 is d^3/6.
    if (std::fabs(d) < 0.1) {
        double term = d * d / 2.0, sum = 0.0;
        for (int k = 3; k < 20 && std::fabs(term) > 1e-300; ++k) {
            sum += term;
            term *= d / k;
        }
        return sum;
    }
    return std::expm1(d) - d;
}

std::string layer_name(int i) { return i == 0 ? "E" : (i == 1 ? "F1" : "F2"); }

}  // namespace

double chapman_z(double lnr) {
    // The peak itself, and a ratio that rounding has pushed above 1, both give z = 0.
    if (lnr >= 0.0) return 0.0;
    // phi(z) = A(z) - lnr rises monotonically from -inf to -lnr > 0 on (-inf, 0].
    double lo = -1.0, hi = 0.0;
    while (chapman_a(lo) - lnr > 0.0) lo *= 2.0;
    // Newton steps safeguarded by the bracket.
    double z = 0.5 * (lo + hi);
    for (int it = 0; it < 200; ++it) {
        const double phi = chapman_a(z) - lnr;
        if (phi > 0.0) hi = z; else lo = z;
        // The slope vanishes at the peak, where a Newton step would divide by zero; the midpoint
        // of the bracket is used then, and also when a step leaves the bracket.
        const double dphi = 0.5 * (std::exp(-z) - 1.0);
        double zn = (dphi > 0.0) ? z - phi / dphi : 0.5 * (lo + hi);
        if (!(zn > lo && zn < hi)) zn = 0.5 * (lo + hi);
        if (std::fabs(zn - z) <= 1e-15 * (1.0 + std::fabs(z))) return zn;
        z = zn;
    }
    return z;
}

double Profile::piece_fn(const Piece& p, double h) {
    if (p.kind == Piece::Valley) {
        const double s = std::sin(M_PI * (h - p.v_h0) / p.v_width);
        return p.fo - p.v_depth * s * s;
    }
    if (p.shape == Shape::Parabolic) {
        const double u = (h - p.hm) / p.thick;
        // The product form keeps its accuracy near the base, where 1 - u*u would cancel. Outside
        // the parabola r is negative and the frequency is 0.
        const double r = (1.0 - u) * (1.0 + u);
        return r > 0.0 ? p.fo * std::sqrt(r) : 0.0;
    }
    return p.fo * std::exp(0.5 * chapman_a((h - p.hm) / p.thick));
}

double Profile::piece_fn_at(const Piece& p, bool from_top, double d) {
    if (p.kind == Piece::Valley) {
        // sin^2 is symmetric about both ends and the middle of the valley, so the offset from
        // the nearer anchor gives the exact argument.
        const double off = from_top ? (p.v_h0 + p.v_width - p.h_hi) + d : (p.h_lo - p.v_h0) + d;
        // For the lower half of a 40 km valley, a point 5 km below its top lies 15 km from the
        // valley start; off is 25 instead, and sin^2 is the same for both.
        const double s = std::sin(M_PI * off / p.v_width);
        return p.fo - p.v_depth * s * s;
    }
    // Layer pieces end at their peak: u = (h - hm)/thick.
    const double u = from_top ? -d / p.thick : (p.h_lo - p.hm + d) / p.thick;
    if (p.shape == Shape::Parabolic) {
        const double r = (1.0 - u) * (1.0 + u);
        return r > 0.0 ? p.fo * std::sqrt(r) : 0.0;
    }
    return p.fo * std::exp(0.5 * chapman_a(u));
}

std::string Profile::build(const ProfileDesc& d) {
    // After an error the pieces added so far remain, so the profile must not be used until a later
    // build succeeds.
    pieces_.clear();
    desc_ = d;
    thick_[0] = thick_[1] = thick_[2] = 0;
    const LayerDesc* lay[3] = {&d.e, &d.f1, &d.f2};
    if (!d.f2.present) return "an F2 layer is required";
    if (d.valley.present && !d.e.present) return "a valley needs an E layer below it";
    bool first = true;
    double h_top = 0, f_top = 0;  // where the profile built so far ends
    for (int i = 0; i < 3; ++i) {
        const LayerDesc& L = *lay[i];
        if (!L.present) continue;
        std::ostringstream why;
        // Written as !(x > 0) so that NaN is refused too.
        if (!(L.fo > 0.0) || !(L.hm > 0.0)) {
            why << layer_name(i) << " layer needs a positive critical frequency and peak height";
            return why.str();
        }
        Piece p;
        p.kind = Piece::Layer;
        p.shape = L.shape;
        p.fo = L.fo;
        p.hm = L.hm;
        p.h_hi = L.hm;
        if (first) {
            if (!(L.thick > 0.0)) {
                why << layer_name(i) << " layer is the lowest one and needs a positive thickness";
                return why.str();
            }
            p.thick = L.thick;
            p.h_lo = (L.shape == Shape::Parabolic) ? L.hm - L.thick : L.hm + CHAPMAN_BASE_Z * L.thick;
            if (p.h_lo < 0.0) {
                why << layer_name(i) << " layer base " << p.h_lo << " km is below the ground";
                return why.str();
            }
            base_ = p.h_lo;
            first = false;
        } else {
            // Equal frequencies must fail as well: r would be 1 and both thickness formulas below
            // would divide by zero.
            if (!(L.fo > f_top)) {
                why << layer_name(i) << " critical frequency " << L.fo << " MHz must exceed the "
                    << f_top << " MHz of the layer below";
                return why.str();
            }
            if (!(L.hm > h_top)) {
                why << layer_name(i) << " peak height " << L.hm << " km must be above "
                    << h_top << " km, where the layer below ends";
                return why.str();
            }
            const double r = f_top / L.fo;
            if (L.shape == Shape::Parabolic) {
                // Solves fo^2 (1 - ((hm - h_top)/thick)^2) = f_top^2 for thick. For F2 8.0 MHz at
                // 300 km above E 3.2 MHz at 110 km, r is 0.4 and thick is 190/sqrt(0.84), about
                // 207 km.
                p.thick = (L.hm - h_top) / std::sqrt((1.0 - r) * (1.0 + r));
            } else {
                p.thick = (h_top - L.hm) / chapman_z(2.0 * std::log(r));
            }
            p.h_lo = h_top;
        }
        thick_[i] = p.thick;
        pieces_.push_back(p);
        h_top = L.hm;
        f_top = L.fo;
        // The valley is stored as a falling and a rising half so that each piece stays monotone.
        // Both keep the same v_h0 and v_width and so follow one curve. h_top moves to the valley's
        // end, but f_top stays at foE, to which the valley returns.
        if (i == 0 && d.valley.present) {
            if (!(d.valley.width > 0.0) || !(d.valley.depth > 0.0) || !(d.valley.depth < d.e.fo)) {
                return "the valley needs a positive width and a depth between 0 and foE";
            }
            Piece v;
            v.kind = Piece::Valley;
            v.fo = d.e.fo;
            v.v_h0 = h_top;
            v.v_width = d.valley.width;
            v.v_depth = d.valley.depth;
            v.h_lo = h_top;
            v.h_hi = h_top + 0.5 * d.valley.width;
            v.rising = false;
            pieces_.push_back(v);
            v.h_lo = v.h_hi;
            v.h_hi = h_top + d.valley.width;
            v.rising = true;
            pieces_.push_back(v);
            h_top = v.h_hi;
        }
    }
    return {};
}

double Profile::fn(double h) const {
    if (pieces_.empty() || h < base_) return 0.0;
    for (const Piece& p : pieces_) {
        if (h <= p.h_hi) return piece_fn(p, h);
    }
    return piece_fn(pieces_.back(), h);  // topside: the F2 layer continued
}

Reflection Profile::reflect(double f) const {
    Reflection r;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        if (p.kind != Piece::Layer) continue;  // valley pieces never exceed the foE below them
        if (f > p.fo) continue;
        if (f == p.fo) return r;  // reflection at a peak: infinite group delay
        r.ok = true;
        r.piece = i;
        if (f <= piece_fn(p, p.h_lo)) {
            r.h = p.h_lo;  // below the fN at the piece start: only the first layer's tiny cut
            return r;
        }
        if (p.shape == Shape::Parabolic) {
            r.h = p.hm - p.thick * std::sqrt((p.fo - f) * (p.fo + f)) / p.fo;
        } else {
            r.h = p.hm + p.thick * chapman_z(2.0 * std::log(f / p.fo));
        }
        // Rounding can put the height just below the piece; the clamp keeps it inside the piece
        // named by r.piece.
        if (r.h < p.h_lo) r.h = p.h_lo;
        return r;
    }
    return r;
}

// For a parabola with fo 3.2, hm 110 and thick 20, hr = 94 and dh = 4 give 10.24 * 4 * 36 / 400 =
// 3.6864, which is all of fN^2 at 94 km, as 90 km is the base.
double Profile::drop2(const Piece& p, double hr, double dh) {
    if (p.shape == Shape::Parabolic) {
        // fo^2 ((h-hm)^2 - (hr-hm)^2) / ym^2 with h = hr - dh
        return p.fo * p.fo * dh * (2.0 * (p.hm - hr) + dh) / (p.thick * p.thick);
    }
    const double zr = (hr - p.hm) / p.thick;
    const double dz = dh / p.thick;
    // A(z) - A(zr) = 0.5*(dz*(-expm1(-zr)) - exp(-zr)*(expm1(dz) - dz))
    const double dA = 0.5 * (dz * (-std::expm1(-zr)) - std::exp(-zr) * expm1_minus(dz));
    // Below hr dA is negative, so the result is positive; expm1 keeps its digits when dh is tiny.
    return -p.fo * p.fo * std::exp(chapman_a(zr)) * std::expm1(dA);
}

}  // namespace vorn::synth
