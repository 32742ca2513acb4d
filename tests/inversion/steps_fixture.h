// Small constructed soundings for the region steps: a known profile (E layer, the valley the
// model gives for the sounding's zenith angle, optional F1 layer, F2 layer), its virtual heights
// through the profile's own group-path integrals, and the run state filled as the driver fills
// it for such a record.
#pragma once
#include <cmath>
#include <map>
#include <vector>

#include "common/conversions.h"
#include "state/runstate.h"
#include "inversion/e_region.h"
#include "inversion/group_index_constants.h"
#include "inversion/group_path.h"
#include "derived/representation.h"
#include "inversion/sequence.h"
#include "inversion/setup.h"
#include "inversion/standard_shape.h"
#include "inversion/valley.h"

namespace vorn::testing {

// Station, time and sounder settings of every constructed sounding: mid-latitude noon in June,
// 0.05 MHz frequency step, 2.5 km height step.
inline void base_state() {
    reset_run_state();
    Runpar& R = rs().RUNPAR;
    R.IDEBUG = 0;
    R.IYR = 5;
    R.IDAY = 172;
    R.IHR = 12;
    R.MINU = 0;
    R.ISEC = 0;
    R.REALIN(REALIN_LAT) = 40.0f;
    R.REALIN(REALIN_LON) = 0.0f;
    R.REALIN(REALIN_FOEP) = 3.2f;
    R.FQINCR = 0.05f;
    R.HGRID = 2.5f;
    R.BASEHT = 0.0f;
    rs().SNDINP.FH2 = 0.6f;
    rs().SNDINP.DIP = 1.0f;
    rs().INVSTA.DIPA = 1.0f;
    rs().INVSTA.FH = 1.2f;
    rs().INVCTL.NGAUSS = 16;
    SETCV();
    GOGXCOM(1.0f);
}

// The known profile. Frequencies in MHz, heights in km; fc1 = 0 means no F1 layer.
struct Profile {
    float foE = 3.0f;    // scaled foE; the E peak is grid(foE) + 0.2 FQINCR as the setup puts it
    float baseE = 85.0f; // height of the E layer at 0.2 MHz
    float ymE = 12.0f;   // E semi-thickness
    float fc1 = 0.0f, ym1 = 40.0f;
    float fc2 = 6.025f, ym2 = 80.0f;
};

// Places the profile's layers into the run state (the valley from the model itself).
inline void set_layers(const Profile& p) {
    Laypar& L = rs().LAYPAR;
    Invctl& w = rs().INVCTL;
    L.FBND(1) = 0.2f;
    L.FBND(2) = grid_freq(p.foE) + 0.2f * rs().RUNPAR.FQINCR;
    float c[5];
    standard_shape(0.2f / L.FBND(2), c, 3);
    float sum = 0.0f;
    for (long k = 1; k <= 3; ++k) {
        L.ECOEF(k) = round3(p.ymE * c[k - 1]);
        sum = sum + L.ECOEF(k);
    }
    w.HSTRT(1) = p.baseE;
    L.ZME = p.baseE - sum;
    rs().SNDINP.HPF = 1.0f;
    VALMOD();
    float fs = L.FBND(2);
    L.FBND(3) = L.FBND(2);
    if (p.fc1 > 0.0f) {
        standard_shape(fs / p.fc1, c, 5);
        sum = 0.0f;
        for (long k = 1; k <= 5; ++k) {
            L.F1COEF(k) = p.ym1 * c[k - 1];
            sum = sum + L.F1COEF(k);
        }
        L.FBND(3) = p.fc1;
        L.ZMF1 = w.HSTRT(2) - sum;
        w.HSTRT(3) = L.ZMF1;
        fs = p.fc1;
    }
    standard_shape(fs / p.fc2, c, 5);
    sum = 0.0f;
    for (long k = 1; k <= 5; ++k) {
        L.F2COEF(k) = p.ym2 * c[k - 1];
        sum = sum + L.F2COEF(k);
    }
    L.FBND(4) = p.fc2;
    L.ZMF2 = w.HSTRT(3) - sum;
}

// Virtual height of frequency f through the profile placed by set_layers, in region irgn.
inline float virtual_height(float f, i16 irgn) {
    rs().INVCTL.IRGN = irgn;
    float hv = 0.0f;
    RECVIRT(f, hv, 5);
    return hv;
}

// A record as the driver loads it: scaled frequencies with their indices and the traces.
struct Record {
    float foE = 3.0f, fminE = 1.0f;
    float foF1 = 9999.0f;
    float fminF = 3.15f, foF2 = 6.0f;
    std::map<long, float> eTrace;  // grid index -> virtual height
    std::map<long, float> fTrace;
};

// Traces of the profile: E from fminE to foE, F (F1 below foF1, F2 above) from fminF to foF2.
inline Record trace_record(const Profile& p, Record r) {
    const float dq = rs().RUNPAR.FQINCR;
    set_layers(p);
    for (long K = freq_index(r.fminE, dq); K <= freq_index(r.foE, dq); ++K)
        r.eTrace[K] = virtual_height(static_cast<float>(K) * dq, 1);
    for (long K = freq_index(r.fminF, dq); K <= freq_index(r.foF2, dq); ++K) {
        const float f = static_cast<float>(K) * dq;
        r.fTrace[K] = virtual_height(f, (p.fc1 > 0.0f && f <= r.foF1) ? 2 : 3);
    }
    return r;
}

inline i16 index_or_missing(float f, float limit) {
    return (f > 0.0f && f < limit) ? freq_index(f, rs().RUNPAR.FQINCR) : i16{9999};
}

// Fills the run state from the record, as the driver does before calling the inversion (the
// station, time and settings of base_state are kept).
inline void load_record(const Record& r) {
    base_state();
    Sndinp& s = rs().SNDINP;
    Trcdat& t = rs().TRCDAT;
    t.TRACEL.fill(999.9f);
    t.ITRCF.fill(9999);
    for (auto [K, h] : r.eTrace) {
        t.TRACEL(K, 3) = h;
        t.ITRCF(K, 3) = static_cast<i16>(f_int((h - rs().RUNPAR.BASEHT + 0.0005f) / rs().RUNPAR.HGRID));
    }
    for (auto [K, h] : r.fTrace) {
        t.TRACEL(K, 2) = h;
        t.ITRCF(K, 2) = static_cast<i16>(f_int((h - rs().RUNPAR.BASEHT + 0.0005f) / rs().RUNPAR.HGRID));
    }
    s.FOE = r.foE;
    s.FMINE = r.eTrace.empty() ? 0.0f : r.fminE;
    s.FOF1 = r.foF1;
    s.FOF2 = r.foF2;
    s.FMINF = r.fminF;
    s.IFOE = index_or_missing(s.FOE, 10.0f);
    s.MINFE = index_or_missing(s.FMINE, 10.0f);
    s.IFOF1 = index_or_missing(s.FOF1, 50.0f);
    s.IFOM = index_or_missing(s.FOF2, 50.0f);
    s.MINFF = index_or_missing(s.FMINF, 50.0f);
    s.IQUALE(IQUALE_E_SOURCE) = r.eTrace.empty() ? 2 : 1;
    s.IQUALE(IQUALE_F1_SCALED) = s.FOF1 < 50.0f ? 1 : 0;
    s.HPF = 0.0f;
    rs().LAYPAR.ZME = 0.0f;
    rs().RUNPAR.ISSN = 100;
}

}  // namespace vorn::testing
