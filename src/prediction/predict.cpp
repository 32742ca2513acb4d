#include "prediction/predict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/datafile.h"
#include "common/file_identity.h"
#include "common/shared_cache.h"
#include "common/conversions.h"
#include "common/runstop.h"
#include "state/runstate.h"
#include "prediction/fixed_fields.h"
#include "prediction/field_model.h"
#include "prediction/solar_geometry.h"
#include "prediction/sunspot.h"

namespace vorn {
namespace {

constexpr float RAD = 0.01745329f;
constexpr std::size_t NURSI = 1976;  // 13 x 76 x 2 coefficients per month

// The stop for a coefficient file that cannot be read, after one line on standard error saying
// what is wrong with it.
[[noreturn]] void stop_unreadable(const std::string& name, const std::string& path, const std::string& why) {
    report_printf("vorn: %s: malformed coefficient file: %s\n", path.c_str(), why.c_str());
    stop_run(" CAN NOT READ THE URSI COEFFICIENT FILE " + name + "!");
}

// The first value that is not a number, as "value k (where)"; "" when all are numbers.
template <class Where>
std::string first_not_a_number(const std::vector<float>& v, Where where) {
    for (std::size_t k = 0; k < v.size(); ++k)
        if (!std::isfinite(v[k])) return "value " + std::to_string(k + 1) + " (" + where(k) + ") is not a number";
    return {};
}

// Text form: per line one skipped column and four E15.8 fields; short lines read as blanks (0).
// Nothing when the file cannot be opened; the run stops when it holds fewer than 1,976 values or
// a field is unreadable or not a number.
std::optional<std::vector<float>> read_ursi_text(const std::string& name, const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<float> out;
    out.reserve(NURSI);
    std::vector<long> line_of;
    std::string line;
    long lineno = 0;
    while (out.size() < NURSI && std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (std::size_t k = 0; k < 4 && out.size() < NURSI; ++k) {
            const auto v = fixed::read_real(fixed::columns(line, 2 + 15 * k, 15), 8);
            if (!v)
                stop_unreadable(name, path,
                                "line " + std::to_string(lineno) + ", field " + std::to_string(k + 1) + " is not a number");
            out.push_back(*v);
            line_of.push_back(lineno);
        }
    }
    if (out.size() < NURSI)
        stop_unreadable(name, path,
                        "it ends at line " + std::to_string(lineno) + " after " + std::to_string(out.size()) +
                            " of the " + std::to_string(NURSI) + " coefficients");
    const std::string why = first_not_a_number(out, [&](std::size_t k) { return "line " + std::to_string(line_of[k]); });
    if (!why.empty()) stop_unreadable(name, path, why);
    return out;
}

// Binary form: 1,976 little-endian singles (more are not read). Nothing when the file cannot be
// opened; the run stops when it holds fewer or one is not a number.
std::optional<std::vector<float>> read_ursi_binary(const std::string& name, const std::string& path) {
    auto vals = read_le_floats(path);
    if (!vals) return std::nullopt;
    if (vals->size() < NURSI)
        stop_unreadable(name, path,
                        "it holds " + std::to_string(vals->size() * 4) + " bytes, fewer than the " +
                            std::to_string(NURSI * 4) + " of the " + std::to_string(NURSI) + " coefficients");
    vals->resize(NURSI);
    const std::string why = first_not_a_number(*vals, [](std::size_t k) { return "byte " + std::to_string(4 * k); });
    if (!why.empty()) stop_unreadable(name, path, why);
    return vals;
}

// The coefficients of a month, URSInn.BIN first, else URSInn.ASC: the ones in use in PREDST
// while the file found is unchanged, else the process's parsed copy of it, parsed here when no
// run has parsed it yet. IERR is 0, or 1 when neither file can be opened (then nothing is
// returned). A file that opens but holds fewer than 1,976 values stops the run; it is not kept,
// so every call reports it.
std::shared_ptr<const std::vector<float>> load_ursi(int16_t MONTH, int32_t& IERR) {
    const std::string stem = "URSI" + edit_i(MONTH + 10, 2);
    auto& files = rs().PREDST.URSIFILES;
    for (const bool binary : {true, false}) {
        const std::string name = stem + (binary ? ".BIN" : ".ASC");
        const auto path = find_data_file(name);
        if (!path) continue;
        const auto id = file_identity(*path);
        auto known = files.end();
        if (id)
            known = std::find_if(files.begin(), files.end(),
                                 [&](const Predst::UrsiFile& f) { return f.id.path == id->path; });
        if (known != files.end() && known->id == *id) {
            IERR = 0;
            return known->values;
        }
        bool opened = true;
        auto values = shared_files().get<std::vector<float>>(id, [&]() -> std::shared_ptr<const std::vector<float>> {
            auto v = binary ? read_ursi_binary(name, *path) : read_ursi_text(name, *path);
            opened = v.has_value();
            if (!v) return nullptr;
            return std::make_shared<const std::vector<float>>(std::move(*v));
        });
        if (!opened) continue;  // cannot be opened: try the text form
        IERR = 0;
        if (!id) return values;  // a file that cannot be examined is read again next time
        if (known == files.end()) files.push_back({*id, values});
        else *known = {*id, values};
        return values;
    }
    IERR = 1;
    return nullptr;
}

}  // namespace

void PREDICT() {
    Runpar& P = rs().RUNPAR;
    float R = static_cast<float>(P.ISSN);
    if (P.IYEAR4 == 0 || P.IYEAR4 == P.IYR) P.IYEAR4 = year4_from_record(P.IYR);
    month_from_day(P.IYEAR4, P.IDAY, P.IMONTH, P.IDMON);
    if (lookup_month_ssn()) {
        P.ISSN = wrap16(f_int(rs().PREDST.SSNV));
        R = static_cast<float>(P.ISSN);
    }

    float foE = 0, foF1 = 0, foF2 = 0;
    int32_t IERR = 0;
    CALPREDF(P.REALIN(REALIN_LAT), P.REALIN(REALIN_LON), P.IMONTH, P.IDAY, P.IHR, P.MINU, P.ISEC, R, P.IDEBUG, foE,
             foF1, foF2, IERR);
    if (IERR != 0) stop_run(" CAN NOT FIND THE URSI COEFFICIENT FILES!");

    P.FOEP = foE;
    P.REALIN(REALIN_FOEP) = foE;
    P.REALIN(REALIN_FOF1P) = foF1;
    P.FOF2P = foF2;
    P.REALIN(REALIN_FOF2P) = foF2;
    if (P.IDEBUG < -5)
        console_printf(" IRI FOE, FOF1, FOF2 PREDICTIONS:%s%s%s\n", edit_f(foE, 7, 3).c_str(),
                    edit_f(foF1, 7, 3).c_str(), edit_f(foF2, 7, 3).c_str());
}

void CALPREDF(float XLAT, float XLONG, int16_t MONTH, int16_t IDAY, int16_t IHR, int16_t MINU,
              int16_t ISEC, float R, int16_t IDEBUG, float& FOE, float& FOF1, float& FOF2,
              int32_t& IERR) {
    const float UT = static_cast<float>(IHR) + static_cast<float>(MINU) / 60.0f +
                     static_cast<float>(ISEC) / 3600.0f;
    float LT = UT + XLONG / 15.0f;
    if (LT < 0.0f) LT = LT + 24.0f;
    if (LT >= 24.0f) LT = LT - 24.0f;

    float DECL = 0, XHI = 0, XNOON = 0, SRISE = 0, SSET = 0;
    SOCO(IDAY, LT, XLAT, XLONG, DECL, XHI, SRISE, SSET);
    SOCO(IDAY, 12.0f, XLAT, XLONG, DECL, XNOON, SRISE, SSET);

    const float RL = R > 150.0f ? 150.0f : R;
    const float FLUX12 = 63.75f + RL * (0.728f + 0.00089f * RL);
    FOE = round3(FOEPIRI(FLUX12, XHI, XNOON, std::fabs(XLAT)));

    bool night;
    if (std::fabs(SRISE) > 25.0f) night = SRISE < 0.0f;  // polar night or polar day
    else if (SRISE <= SSET) night = LT > SSET || LT < SRISE;
    else night = SSET < LT && LT < SRISE;

    float BX = 0, BY = 0, BZ = 0, BF = 0, DIP = 0, SMODIP = 0;
    FIELDG(XLAT, XLONG, 300.0f, BX, BY, BZ, BF, DIP, SMODIP);
    const float DIPLAT = std::atan(0.5f * std::tan(DIP * RAD)) / RAD;

    FOF1 = 9999.0f;
    if (!night) {
        FOF1 = round3(FOF1ED(std::fabs(DIPLAT), R, XHI));
        // Also catches a NaN from FOF1ED (sun just below the horizon with CHIM above 90).
        if (!(FOF1 > FOE)) FOF1 = 9999.0f;
    }

    const std::shared_ptr<const std::vector<float>> coefficients = load_ursi(MONTH, IERR);
    if (IERR != 0) return;
    const std::vector<float>& F2CF = *coefficients;

    // F2CF(J, I, L): J fastest, then I, then L; L = 1 for sunspot number 0, 2 for 100.
    Arr1<float, 988> F2INT;
    const float RR2 = RL / 100.0f;
    const float RR1 = 1.0f - RR2;
    for (int I = 1; I <= 76; ++I) {
        for (int J = 1; J <= 13; ++J) {
            const int n = 13 * (I - 1) + J;
            F2INT(n) = RR1 * F2CF[static_cast<std::size_t>(n - 1)] +
                       RR2 * F2CF[static_cast<std::size_t>(n - 1 + 988)];
        }
    }
    float F2 = 0;
    F2OUT(SMODIP, XLAT, XLONG, F2INT, UT, F2);
    FOF2 = round3(F2);

    if (IDEBUG < -10)
        console_printf(" %s:%s LT,XHI,XNOON,SRISE,SSET=%s%s%s%s%s\n", edit_i(IHR, 2).c_str(),
                    edit_i(MINU, 2).c_str(), edit_f(LT, 8, 3).c_str(), edit_f(XHI, 8, 3).c_str(),
                    edit_f(XNOON, 8, 3).c_str(), edit_f(SRISE, 8, 3).c_str(),
                    edit_f(SSET, 8, 3).c_str());
}

float FOEPIRI(float FLUX12, float XHI, float& XNOON, float XLATI) {
    const float A = 1.0f + 0.0094f * (FLUX12 - 66.0f);
    const float SL = std::cos(XLATI * RAD);
    float SM, C;
    if (XLATI < 32.0f) {
        SM = -1.93f + 1.92f * SL;
        C = 23.0f + 116.0f * SL;
    } else {
        SM = 0.11f - 0.49f * SL;
        C = 92.0f + 35.0f * SL;
    }
    if (XNOON >= 90.0f) XNOON = 89.999f;
    const float B = std::pow(std::cos(XNOON * RAD), SM);
    const float SP = XLATI > 12.0f ? 1.2f : 1.31f;
    const float XHIC = XHI - 3.0f * std::log(1.0f + std::exp((XHI - 89.98f) / 3.0f));
    const float D = std::pow(std::cos(XHIC * RAD), SP);
    float Q = A * B * C * D;
    const float QR = 0.121f + 0.0015f * (FLUX12 - 60.0f);
    const float QMIN = QR * QR;
    if (Q < QMIN) Q = QMIN;
    return std::pow(Q, 0.25f);
}

float FOF1ED(float YLATI, float R, float XHI) {
    const float DLA = YLATI;
    const float CHI0 = 49.84733f + 0.349504f * DLA;
    const float CHI100 = 38.96113f + 0.509932f * DLA;
    const float CHIM = CHI0 + (CHI100 - CHI0) * R / 100.0f;
    if (XHI > CHIM) return 0.0f;
    const float F0 = 4.35f + DLA * (0.0058f - 0.00012f * DLA);
    const float F100 = 5.348f + DLA * (0.011f - 0.00023f * DLA);
    const float FS = F0 + (F100 - F0) * R / 100.0f;
    const float XMUE = 0.093f + DLA * (0.0046f - 0.000054f * DLA) + 0.0003f * R;
    return FS * std::pow(std::cos(XHI * RAD), XMUE);
}

// Precision: the diurnal angle and its harmonics, the function values V and the sum are double
// (the single-precision inputs and coefficients are promoted exactly); the latitude powers of
// sin(modified dip), the powers of cos(latitude) and the longitude sines and cosines are single,
// promoted where they meet the double sum.
float GAMMA1(float SMODIP, float SLAT, float SLONG, float HOUR, int16_t IHARM,
             const Arr1<int16_t, 9>& NQ, int16_t K1, int16_t M, int16_t MM, int16_t M3,
             const Arr1<float, 988>& SFE) {
    (void)M3;
    Arr1<double, 12> C, S;
    Arr1<double, 100> V;
    Arr1<float, 13> XSINX;

    const double T = (15.0 * static_cast<double>(HOUR) - 180.0) * static_cast<double>(RAD);
    S(1) = std::sin(T);
    C(1) = std::cos(T);
    for (int k = 2; k <= IHARM; ++k) {
        C(k) = C(1) * C(k - 1) - S(1) * S(k - 1);
        S(k) = C(1) * S(k - 1) + S(1) * C(k - 1);
    }
    for (int I = 1; I <= M; ++I) {
        const int MI = (I - 1) * MM;
        double v = static_cast<double>(SFE(MI + 1));
        for (int k = 1; k <= IHARM; ++k)
            v = v + static_cast<double>(SFE(MI + 2 * k)) * S(k) +
                static_cast<double>(SFE(MI + 2 * k + 1)) * C(k);
        V(I) = v;
    }

    const float P = std::sin(SMODIP * RAD);
    XSINX(1) = 1.0f;
    for (int j = 1; j <= NQ(1) + 1 && j + 1 <= XSINX.size(); ++j) XSINX(j + 1) = XSINX(j) * P;
    double SUM = V(1);
    for (int j = 1; j <= NQ(1); ++j) SUM = SUM + V(1 + j) * static_cast<double>(XSINX(j + 1));

    int idx = NQ(1) + 1;
    const float CG = std::cos(SLAT * RAD);
    float CGM = 1.0f;  // CG^(m-1)
    for (int m = 2; m <= K1; ++m) {
        CGM = CGM * CG;
        const float ANG = SLONG * static_cast<float>(m - 1) * RAD;
        const float CA = std::cos(ANG);
        const float SA = std::sin(ANG);
        for (int l = 1; l <= NQ(m) + 1; ++l) {
            const double PL = static_cast<double>(XSINX(l));
            const double a = V(idx + 1) * PL * static_cast<double>(CGM) * static_cast<double>(CA);
            const double b = V(idx + 2) * PL * static_cast<double>(CGM) * static_cast<double>(SA);
            SUM = SUM + a + b;
            idx += 2;
        }
    }
    return static_cast<float>(SUM);
}

void F2OUT(float XMODIP, float XLATI, float XLONGI, const Arr1<float, 988>& FF0, float UT,
           float& YY) {
    Arr1<int16_t, 9> QF;
    const int16_t q[9] = {11, 11, 8, 4, 1, 0, 0, 0, 0};
    for (int k = 1; k <= 9; ++k) QF(k) = q[k - 1];
    YY = GAMMA1(XMODIP, XLATI, XLONGI, UT, 6, QF, 9, 76, 13, 988, FF0);
}

}  // namespace vorn
