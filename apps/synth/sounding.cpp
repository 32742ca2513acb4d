#include "synth/sounding.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "readout/uncertainty.h"
#include "state/runstate.h"

namespace vorn::synth {

namespace {

// Frequencies closer than this to a layer peak count as the peak (MHz).
constexpr double PEAK_MARGIN = 1e-4;
// Largest trace counts the record groups carry: F2 400, F1/E/Ea 320.
constexpr int CAP_F2 = 400, CAP_OTHER = 320;

// The driver's grid index of a scaled critical frequency, in its single precision.
int driver_index(double fo, double fstep) {
    const float f = static_cast<float>(fo), s = static_cast<float>(fstep);
    return static_cast<int>((f + 0.0005f) / s);
}

// Lowest grid index strictly above the peak fo.
int above_index(double fo, double fstep) {
    return static_cast<int>(std::floor((fo + PEAK_MARGIN) / fstep)) + 1;
}

// The critical frequency as written: truncated to 0.001 MHz.
double scaled_value(double truth) { return std::floor(truth * 1000.0 + 1e-6) / 1000.0; }

// Trace of grid lines up to k_top, the driver's index of the written critical frequency fo_w
// of a layer with true peak fo. Lines not below the peak by PEAK_MARGIN get no echo. Below
// them the points run down to k_lo, cut where the heights, rising again towards the cusp of
// the layer below, exceed hmax, then to the top `keep` points with an echo and to the group
// capacity (lines). No point at all when no line has an echo.
Trace make_trace(const Profile& p, const FieldGeometry& g, const Quadrature& q, int k_lo, double fo,
                 double fo_w, double fstep, double hmax, double hlimit, int keep, int cap) {
    Trace t;
    const int k_top = driver_index(fo_w, fstep);
    std::vector<int> ks;
    std::vector<double> hs;
    std::vector<bool> es;
    bool any = false;
    int n_echo = 0;
    double h_prev = 0.0;
    for (int k = k_top; k >= k_lo && k >= 1; --k) {
        if (keep >= 0 && n_echo >= keep) break;
        if (static_cast<int>(ks.size()) >= cap) break;
        const double f = k * fstep;
        double h = 0.0;
        bool echo = false;
        if (f < fo - PEAK_MARGIN) {
            h = virtual_height(p, g, f, q);
            echo = std::isfinite(h) && h < hlimit;
            // Going down from the top the heights fall to the trace minimum and then rise
            // towards the cusp of the layer below: cut there once they pass hmax.
            if (any && !(h <= hmax) && !(h <= h_prev)) break;
            if (!echo) h = 0.0;
            if (echo) h_prev = h;
        }
        any = any || echo;
        n_echo += echo ? 1 : 0;
        ks.push_back(k);
        hs.push_back(h);
        es.push_back(echo);
    }
    if (!any) return t;
    for (std::size_t i = ks.size(); i-- > 0;) {
        t.k.push_back(ks[i]);
        t.f.push_back(ks[i] * fstep);
        t.h.push_back(hs[i]);
        t.echo.push_back(es[i]);
    }
    return t;
}

// Virtual heights must stay below this for the range index INT((h - BASEHT)/HGRID) to stay
// below 512 (range start 60 km).
double height_limit(double hgrid) { return std::min(9999.0, 60.0 - hgrid + 511.0 * hgrid); }
constexpr double RANGE_START = 60.0;  // km

// h'F: the lowest F virtual height with an echo (9999 when there is none).
double lowest_f_height(const Sounding& s) {
    double h = 9999.0;
    for (const Trace* t : {&s.f1, &s.f2}) {
        for (std::size_t i = 0; i < t->h.size(); ++i) if (t->echo[i]) h = std::min(h, t->h[i]);
    }
    return h;
}

bool valid_fstep(double s) {
    for (double v : {0.2, 0.1, 0.05, 0.025, 0.01, 0.005}) if (std::fabs(s - v) < 1e-9) return true;
    return false;
}

void day_to_month(int year, int doy, int& month, int& dom) {
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int d = doy;
    for (month = 1; month <= 12; ++month) {
        const int n = len[month - 1] + (month == 2 && leap ? 1 : 0);
        if (d <= n) break;
        d -= n;
    }
    if (month > 12) month = 12;
    dom = d;
}

void put_digits(std::string& s, int pos, int value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        s[static_cast<std::size_t>(pos - 1 + i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

float r3(double v) { return static_cast<float>(std::round(v * 1000.0) / 1000.0); }

const char* shape_name(Shape s) { return s == Shape::Chapman ? "chapman" : "parabolic"; }

}  // namespace

char fstep_code(double fstep) {
    const double v[] = {0.2, 0.1, 0.05, 0.025, 0.01, 0.005};
    const char c[] = {'0', '1', '2', '3', '4', '5'};
    for (int i = 0; i < 6; ++i) if (std::fabs(fstep - v[i]) < 1e-9) return c[i];
    return 0;
}

char hgrid_code(double hgrid) {
    if (std::fabs(hgrid - 2.5) < 1e-9) return '0';
    if (std::fabs(hgrid - 5.0) < 1e-9) return '1';
    if (std::fabs(hgrid - 10.0) < 1e-9) return '2';
    return 0;
}

std::string make_sounding(const SoundingDesc& d, const Quadrature& q, Sounding& s) {
    s = Sounding{};
    if (!valid_fstep(d.fstep)) return "the frequency step must be one of 0.2, 0.1, 0.05, 0.025, 0.01, 0.005 MHz";
    if (!hgrid_code(d.hgrid)) return "the range step must be 2.5, 5 or 10 km";
    if (d.doy < 1 || d.doy > 366 || d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 ||
        d.second < 0 || d.second > 59 || d.year < 1900 || d.year > 2099) {
        return "the time is out of range";
    }
    if (!(d.gyro > 0.0)) return "the gyrofrequency must be positive";
    if (!(d.fmin > 0.0)) return "the lowest frequency must be positive";
    std::string err = s.profile.build(d.profile);
    if (!err.empty()) return err;
    const ProfileDesc& P = d.profile;
    if (P.f2.fo >= 2048 * d.fstep) return "foF2 lies beyond the 2048 lines of the frequency grid";
    const FieldGeometry g = field_geometry(d.gyro, d.dip);
    const double hlimit = height_limit(d.hgrid);
    const int kmin = static_cast<int>(std::ceil(d.fmin / d.fstep - 1e-9));

    if (P.e.present && d.e_trace) {
        s.foe = scaled_value(P.e.fo);
        s.e = make_trace(s.profile, g, q, kmin, P.e.fo, s.foe, d.fstep, d.hmax, hlimit, d.e_points, CAP_OTHER);
        if (!s.e.empty()) s.fmine = s.e.f.front();
    }
    int k_f = kmin;
    if (P.e.present) k_f = std::max(k_f, above_index(P.e.fo, d.fstep));
    if (P.f1.present) {
        s.fof1 = scaled_value(P.f1.fo);
        s.f1 = make_trace(s.profile, g, q, k_f, P.f1.fo, s.fof1, d.fstep, d.hmax, hlimit, d.f1_points, CAP_OTHER);
        k_f = std::max(k_f, above_index(P.f1.fo, d.fstep));
    }
    {
        s.fof2 = scaled_value(P.f2.fo);
        s.f2 = make_trace(s.profile, g, q, k_f, P.f2.fo, s.fof2, d.fstep, d.hmax, hlimit, d.f2_points, CAP_F2);
        if (s.f2.empty()) return "no F2 trace point could be computed";
    }
    s.fminf = !s.f1.empty() ? s.f1.f.front() : s.f2.f.front();
    s.hpf = lowest_f_height(s);
    if (d.ea.present) {
        ProfileDesc ead;
        ead.f2 = d.ea;
        Profile eap;
        err = eap.build(ead);
        if (!err.empty()) return "Ea " + err;
        // The Ea trace carries its own frequencies: only lines with an echo are written.
        const Trace all = make_trace(eap, g, q, kmin, d.ea.fo, d.ea.fo, d.fstep, d.hmax, hlimit,
                                     d.ea_points, CAP_OTHER + 1);
        for (std::size_t i = 0; i < all.k.size(); ++i) {
            if (!all.echo[i]) continue;
            s.ea.k.push_back(all.k[i]);
            s.ea.f.push_back(all.f[i]);
            s.ea.h.push_back(all.h[i]);
            s.ea.echo.push_back(true);
        }
        if (s.ea.k.size() > static_cast<std::size_t>(CAP_OTHER)) {
            const std::size_t cut = s.ea.k.size() - CAP_OTHER;
            s.ea.k.erase(s.ea.k.begin(), s.ea.k.begin() + cut);
            s.ea.f.erase(s.ea.f.begin(), s.ea.f.begin() + cut);
            s.ea.h.erase(s.ea.h.begin(), s.ea.h.begin() + cut);
            s.ea.echo.erase(s.ea.echo.begin(), s.ea.echo.begin() + cut);
        }
    }
    return {};
}

Sounding with_noise(const SoundingDesc& d, const Sounding& s, const Noise& n, int recno) {
    Sounding w = s;
    // A stream of its own: the seed tagged, so that the errors share nothing with the draws of
    // the varied profiles nor with re-inversion trials seeded with the same number.
    const uint64_t seed = (static_cast<uint64_t>(n.seed) << 32) ^ 0x6e6f697365000000ULL;
    const uint64_t rec = static_cast<uint64_t>(recno);
    if (n.height_km > 0.0) {
        // Rounded to 0.001 km when written: stay that much below the limit.
        const double hi = height_limit(d.hgrid) - 0.001;
        auto jitter = [&](Trace& t, uint64_t group) {
            for (std::size_t i = 0; i < t.h.size(); ++i) {
                if (!t.echo[i]) continue;
                const double e = n.height_km * uncertainty::gaussian(seed, rec, 0, group * 100000u + i + 1);
                t.h[i] = std::clamp(t.h[i] + e, RANGE_START, hi);
            }
        };
        jitter(w.f2, 7);
        jitter(w.f1, 12);
        jitter(w.e, 17);
        jitter(w.ea, 47);
        w.hpf = lowest_f_height(w);
    }
    if (n.frequency_MHz > 0.0) {
        auto jitter = [&](double& fo, int element) {
            const double e = n.frequency_MHz * uncertainty::gaussian(seed, rec, 1, static_cast<uint64_t>(element));
            fo = std::max(d.fstep, scaled_value(fo + e));
        };
        if (!w.e.empty()) jitter(w.foe, CHAR_FOE);
        if (!w.f1.empty()) jitter(w.fof1, CHAR_FOF1);
        jitter(w.fof2, CHAR_FOF2);
    }
    return w;
}

void fill_sao_record(const SoundingDesc& d, const Sounding& s, int recno) {
    Saorec& R = rs().SAOREC;
    R.IDFI.fill(0);
    R.IDFI(IDFI_VERSION) = 5;

    R.GEOCON.fill(0.0f);
    R.GEOCON(GEOCON_GYROFREQ) = static_cast<float>(d.gyro);
    R.GEOCON(GEOCON_DIP) = static_cast<float>(d.dip);
    R.GEOCON(GEOCON_LAT) = static_cast<float>(d.lat);
    // East longitude in 0..360: an F7.3 field has no room for -100.000.
    R.GEOCON(GEOCON_LON) = static_cast<float>(std::fmod(std::fmod(d.lon, 360.0) + 360.0, 360.0));
    R.GEOCON(GEOCON_SSN) = static_cast<float>(d.ssn);
    R.IDFI(GROUP_GEOPHYSICAL) = 5;

    std::ostringstream txt;
    txt << "VORN-SYNTH SYNTHETIC SOUNDING " << recno;
    std::string line = txt.str();
    line.resize(120, ' ');
    R.SYSTXT(1) = line;
    R.IDFI(GROUP_SYSTEM_TEXT) = 1;

    // Preface of style "FE": the time, then an old-style preface from column 20 carrying the
    // time again and the frequency-step, range-step and range-start codes (start 60 km).
    int month = 1, dom = 1;
    day_to_month(d.year, d.doy, month, dom);
    std::string pf(77, '0');
    pf[0] = 'F';
    pf[1] = 'E';
    put_digits(pf, 3, d.year, 4);
    put_digits(pf, 7, d.doy, 3);
    put_digits(pf, 10, month, 2);
    put_digits(pf, 12, dom, 2);
    put_digits(pf, 14, d.hour, 2);
    put_digits(pf, 16, d.minute, 2);
    put_digits(pf, 18, d.second, 2);
    put_digits(pf, 20, d.year % 100, 2);
    put_digits(pf, 22, d.doy, 3);
    put_digits(pf, 25, d.hour, 2);
    put_digits(pf, 27, d.minute, 2);
    put_digits(pf, 29, d.second, 2);
    pf[19 + 35 - 1] = fstep_code(d.fstep);
    pf[19 + 54 - 1] = hgrid_code(d.hgrid);
    pf[19 + 55 - 1] = '2';
    R.PREFAC = std::string(999, ' ');
    R.PREFAC.replace(0, pf.size(), pf);
    R.IDFI(GROUP_PREFACE) = 77;

    // Characteristics; 0 is written as missing (9999).
    R.SCALED.fill(0.0f);
    R.SCALED(CHAR_FOF2) = r3(s.fof2);
    if (!s.f1.empty()) R.SCALED(CHAR_FOF1) = r3(s.fof1);
    R.SCALED(CHAR_FMINF) = r3(s.fminf);
    if (!s.e.empty()) {
        R.SCALED(CHAR_FMINE) = r3(s.fmine);
        R.SCALED(CHAR_FOE) = r3(s.foe);
    }
    if (d.write_hpf && s.hpf < 9999.0) R.SCALED(CHAR_HPF) = r3(s.hpf);
    R.IDFI(GROUP_CHARACTERISTICS) = 43;

    R.IAFLAG.fill(0);
    R.IDFI(GROUP_ANALYSIS_FLAGS) = 20;

    auto put = [&](const Trace& t, int gh, int gf, SaoReal& hb, SaoReal& fb) {
        const int n = static_cast<int>(t.k.size());
        for (int i = 1; i <= n; ++i) {
            const std::size_t j = static_cast<std::size_t>(i - 1);
            hb(i) = t.echo[j] ? r3(t.h[j]) : 0.0f;
            fb(i) = r3(t.f[j]);
        }
        R.IDFI(gh) = n;
        R.IDFI(gf) = n;
    };
    put(s.f2, 7, 11, R.OF2VH, R.OF2FRQ);
    put(s.f1, 12, 16, R.OF1VH, R.OF1FRQ);
    put(s.e, 17, 21, R.OEVH, R.OEFRQ);
    put(s.ea, 47, 50, R.OEAVH, R.OEAFRQ);
    rs().EAPAR.FOEA = 0.0f;  // no Ea profile: the writer's Ea tables are not ours to fill
}

void write_profile_header(std::FILE* out) { std::fputs("record,height_km,fn_mhz\n", out); }

void write_profile_rows(std::FILE* out, const Profile& p, int recno, double step) {
    const auto& pcs = p.pieces();
    if (pcs.empty()) return;
    const double top = pcs.back().h_hi;
    std::vector<double> hs;
    for (double h = std::ceil(p.base() / step) * step; h < top; h += step) hs.push_back(h);
    for (const Piece& pc : pcs) {
        hs.push_back(pc.h_lo);
        hs.push_back(pc.h_hi);
    }
    std::sort(hs.begin(), hs.end());
    double last = -1.0;
    for (double h : hs) {
        if (h - last < 1e-9) continue;
        last = h;
        std::fprintf(out, "%d,%.4f,%.6f\n", recno, h, p.fn(h));
    }
}

void write_truth_header(std::FILE* out) {
    std::fputs("record,year,doy,ut,lat,lon,gyro_mhz,dip_deg,"
               "foe,hme,thick_e,shape_e,fof1,hmf1,thick_f1,shape_f1,fof2,hmf2,thick_f2,shape_f2,"
               "valley_width,valley_depth,base_km,foea,hmea,"
               "scaled_foe,scaled_fof1,scaled_fof2,n_e,n_f1,n_f2,n_ea\n", out);
}

void write_truth_row(std::FILE* out, const SoundingDesc& d, const Sounding& s, int recno) {
    const ProfileDesc& P = d.profile;
    auto layer = [&](const LayerDesc& L, double thick) {
        if (!L.present) {
            std::fputs(",,,", out);
            std::fputs(",", out);
            return;
        }
        std::fprintf(out, ",%.4f,%.4f,%.4f,%s", L.fo, L.hm, thick, shape_name(L.shape));
    };
    std::fprintf(out, "%d,%d,%d,%02d:%02d:%02d,%.3f,%.3f,%.3f,%.3f", recno, d.year, d.doy, d.hour,
                 d.minute, d.second, d.lat, d.lon, d.gyro, d.dip);
    layer(P.e, s.profile.thick_e());
    layer(P.f1, s.profile.thick_f1());
    layer(P.f2, s.profile.thick_f2());
    if (P.valley.present) std::fprintf(out, ",%.4f,%.4f", P.valley.width, P.valley.depth);
    else std::fputs(",,", out);
    std::fprintf(out, ",%.4f", s.profile.base());
    if (d.ea.present) std::fprintf(out, ",%.4f,%.4f", d.ea.fo, d.ea.hm);
    else std::fputs(",,", out);
    std::fprintf(out, ",%.3f,%.3f,%.3f,%zu,%zu,%zu,%zu\n", s.e.empty() ? 0.0 : s.foe,
                 s.f1.empty() ? 0.0 : s.fof1, s.fof2, s.e.k.size(), s.f1.k.size(), s.f2.k.size(),
                 s.ea.k.size());
}

}  // namespace vorn::synth
