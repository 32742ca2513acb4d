// Model electron-density profiles described by their layers: an E layer, an optional F1 layer
// and an F2 layer, each parabolic or Chapman-shaped, with an optional E-F valley.
//
// The profile is built bottom up as monotone pieces of plasma frequency against height. The
// lowest layer starts at its own base (fN = 0 for a parabola, four scale heights below the peak
// for a Chapman layer); every layer above it starts where the one below ends (its peak, or the
// top of the valley) at that layer's peak plasma frequency, and its thickness is whatever makes
// it pass through that point. So the profile is continuous, each layer peak is a true maximum
// of fN over the heights below it, and the traces have cusps at foE and foF1.
#pragma once
#include <string>
#include <vector>

namespace vorn::synth {

enum class Shape { Parabolic, Chapman };

// One layer: critical (peak plasma) frequency fo (MHz), peak height hm (km) and thickness:
// semi-thickness for a parabola, scale height for a Chapman layer (km). The thickness is used
// for the lowest layer only; the layers above take theirs from the join with the one below.
struct LayerDesc {
    bool present = false;
    double fo = 0, hm = 0, thick = 0;
    Shape shape = Shape::Parabolic;
};

// Valley above the E peak: width (km) and depth (MHz below foE); fN = foE - depth*sin^2(pi*s)
// with s running from 0 at the E peak to 1 at the start of the F layer.
struct ValleyDesc {
    bool present = false;
    double width = 0, depth = 0;
};

struct ProfileDesc {
    LayerDesc e, f1, f2;
    ValleyDesc valley;
};

// A monotone piece of the profile between h_lo and h_hi.
struct Piece {
    enum Kind { Layer, Valley } kind = Layer;
    double h_lo = 0, h_hi = 0;
    bool rising = true;  // fN largest at h_hi (else at h_lo)
    // Layer: shape, peak frequency, peak height, thickness. The piece ends at the peak.
    Shape shape = Shape::Parabolic;
    double fo = 0, hm = 0, thick = 0;
    // Valley: fN = fo - depth*sin^2(pi*(h - v_h0)/v_width).
    double v_h0 = 0, v_width = 0, v_depth = 0;
};

// Where a wave of a given frequency reflects.
struct Reflection {
    bool ok = false;       // false: the wave is not reflected (at or above foF2, or at a peak)
    std::size_t piece = 0; // index of the piece holding the reflection point
    double h = 0;          // reflection height, km
};

class Profile {
public:
    // Build from a description; returns "" or what is wrong with it.
    std::string build(const ProfileDesc& d);

    const std::vector<Piece>& pieces() const { return pieces_; }
    double base() const { return base_; }  // fN = 0 below this height
    const ProfileDesc& desc() const { return desc_; }
    // Derived thickness of each layer (semi-thickness or scale height, km), 0 when absent.
    double thick_e() const { return thick_[0]; }
    double thick_f1() const { return thick_[1]; }
    double thick_f2() const { return thick_[2]; }

    // Plasma frequency (MHz) at height h; 0 below the base, and above the F2 peak the F2 layer
    // continued (for the profile file only: no wave of a trace gets there).
    double fn(double h) const;
    static double piece_fn(const Piece& p, double h);
    // The same at distance d >= 0 below the piece's top (from_top) or above its bottom; exact
    // in d, so values close to an end do not suffer the rounding of h itself.
    static double piece_fn_at(const Piece& p, bool from_top, double d);

    // Lowest height where fN reaches f.
    Reflection reflect(double f) const;

    // fN(hr)^2 - fN(hr - dh)^2 for dh > 0 inside layer piece p (hr the reflection height),
    // computed without the cancellation of the plain difference.
    static double drop2(const Piece& p, double hr, double dh);

private:
    std::vector<Piece> pieces_;
    double base_ = 0;
    ProfileDesc desc_;
    double thick_[3] = {0, 0, 0};
};

// Heights z (in scale heights below the peak) of the Chapman-shape cut at the layer base.
constexpr double CHAPMAN_BASE_Z = -4.0;

// Solve 0.5*(1 - z - exp(-z)) = lnr (lnr <= 0) for z <= 0: the height, in scale heights from
// the peak, where a Chapman layer's fN^2 is exp(lnr) times its peak value.
double chapman_z(double lnr);

}  // namespace vorn::synth
