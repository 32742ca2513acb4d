#include "run/collect.h"

#include "common/conversions.h"
#include "state/runstate.h"

namespace vorn {

static void characteristics_out() {
    auto& S = rs().SAOREC.SCALED;
    rs().SAOREC.GEOCON(GEOCON_SSN) = static_cast<float>(rs().RUNPAR.ISSN);
    const float FOF2 = rs().SNDINP.FOF2OUT, FQINCR = rs().RUNPAR.FQINCR;
    S(CHAR_FOF2) = FOF2;
    S(CHAR_FOF1) = rs().SNDINP.FOF1OUT;
    S(CHAR_FMINF) = rs().SNDINP.FMINF;
    S(CHAR_FMINE) = rs().SNDINP.FMINE;
    // foE is reported from the inversion only when the E region was set up in this sounding;
    // otherwise the record keeps the value it was read with.
    if (rs().SEQCTL.ESETUP != 0) {
        const i16 esource = rs().SNDINP.IQUALE(IQUALE_E_SOURCE);
        if (esource == 1 || esource == 3) S(CHAR_FOE) = rs().SNDINP.FOEOUT;
        else if (esource == 2) S(CHAR_FOE) = 9999.0f;
    }
    S(CHAR_HPF) = rs().SNDINP.HPF;
    S(CHAR_HME) = rs().LAYPAR.ZME;
    S(CHAR_YE) = rs().LAYPAR.YE;
    S(CHAR_FOF2_GRID) = FOF2 - static_cast<float>(f_int((FOF2 + 0.0005f) / FQINCR)) * FQINCR;
    S(CHAR_FOEP) = rs().RUNPAR.REALIN(REALIN_FOEP);
    S(CHAR_FOF1P) = rs().RUNPAR.REALIN(REALIN_FOF1P);
    S(CHAR_HMF2) = rs().LAYPAR.ZMF2;
    S(CHAR_HMF1) = rs().LAYPAR.ZMF1;
    S(CHAR_HHALF) = rs().LAYPAR.ZHALF;
    S(CHAR_FOF2P) = rs().RUNPAR.FOF2P;
    S(CHAR_YF2) = rs().LAYPAR.YF2;
    S(CHAR_YF1) = rs().LAYPAR.YF1;
    S(CHAR_TEC) = rs().RUNPAR.ITEC;
    S(CHAR_HSCALE) = rs().RUNPAR.HSCALE;
    S(CHAR_B0) = rs().IRIPAR.B0;
    S(CHAR_B1) = rs().IRIPAR.B1;
    S(CHAR_D1) = rs().IRIPAR.D1;
    if (rs().SNDINP.IQUALE(IQUALE_STATUS) != 2) {
        for (int k : {CHAR_HMF2, CHAR_HMF1, CHAR_HHALF, CHAR_YF2, CHAR_YF1, CHAR_TEC, CHAR_HSCALE, CHAR_B0,
                      CHAR_B1, CHAR_D1})
            S(k) = 9999.0f;
    }
    if (rs().SNDINP.FOF1OUT > rs().SNDINP.FOF2OUT) {
        S(CHAR_HMF1) = 9999.0f;
        S(CHAR_YF1) = 9999.0f;
    }
    if (rs().SAOREC.IDFI(GROUP_CHARACTERISTICS) < CHAR_D1) rs().SAOREC.IDFI(GROUP_CHARACTERISTICS) = CHAR_D1;
}

static void coefficient_groups() {
    auto& IDFI = rs().SAOREC.IDFI;
    const auto& IQ = rs().SNDINP.IQUALE;
    const Laypar& L = rs().LAYPAR;
    if (IQ(IQUALE_STATUS) == 2 && static_cast<int32_t>(rs().INVSTA.IERRF1) + rs().INVSTA.IERRF2 == 0) {
        IDFI(GROUP_F2_COEFFICIENTS) = 10;
        auto& G = rs().SAOREC.F2THC;
        G(1) = L.FSTF2;
        G(2) = rs().RUNPAR.REALIN(REALIN_FMAXLINE);
        G(3) = rs().LAYPAR.ZMF2;
        G(4) = rs().LAYPAR.ERRF2;
        for (int j = 1; j <= 5; ++j) G(4 + j) = rs().LAYPAR.F2COEF(j);
        G(10) = rs().LAYPAR.ZHALF;
    } else {
        IDFI(GROUP_F2_COEFFICIENTS) = 0;
    }
    if (rs().INVSTA.IERRF1 == 0 && IQ(IQUALE_STATUS) == 2 && IQ(IQUALE_F1_SCALED) == 1) {
        IDFI(GROUP_F1_COEFFICIENTS) = 9;
        auto& G = rs().SAOREC.F1THC;
        G(1) = L.FSTF1;
        G(2) = L.FSTF2;
        G(3) = rs().LAYPAR.ZMF1;
        G(4) = rs().LAYPAR.ERRF1;
        for (int j = 1; j <= 5; ++j) G(4 + j) = rs().LAYPAR.F1COEF(j);
    } else {
        IDFI(GROUP_F1_COEFFICIENTS) = 0;
    }
    // With an E trace the group is written only when an E layer was fitted: otherwise it would
    // carry all-zero coefficients as if they described one.
    const i16 esource = IQ(IQUALE_E_SOURCE), status = IQ(IQUALE_STATUS);
    if ((esource == 1 && status != 7 && rs().SEQCTL.ECHAP != 0) || ((esource == 2 || esource == 3) && status == 2)) {
        IDFI(GROUP_E_COEFFICIENTS) = 7;
        auto& G = rs().SAOREC.ETHC;
        G(1) = L.FBND(1);
        // The E top as the hand-off found it: the reported F1 start is 0 after a failed F1 fit.
        G(2) = L.FTOPE >= 0.0f ? L.FTOPE : (L.FSTF1 == 0.0f ? L.FSTF2 : L.FSTF1);
        G(3) = rs().LAYPAR.ZME;
        G(4) = rs().LAYPAR.ERRE;
        for (int j = 1; j <= 3; ++j) G(4 + j) = rs().LAYPAR.ECOEF(j);
    } else {
        IDFI(GROUP_E_COEFFICIENTS) = 0;
    }
}

static void qp_group() {
    const int n = rs().QPSEG.NQPSEG;
    if (n > 0) {
        rs().SAOREC.IDFI(GROUP_QP_SEGMENTS) = 6 * n + 1;
        auto& B = rs().SAOREC.QPBUF;
        for (int i = 1; i <= n; ++i) {
            B(6 * i - 5) = (i == 1) ? rs().QPSEG.QPR0 : rs().QPSEG.QPR(i - 1);
            B(6 * i - 4) = rs().QPSEG.QPR(i);
            B(6 * i - 3) = rs().QPSEG.QPA(i);
            B(6 * i - 2) = rs().QPSEG.QPB(i);
            B(6 * i - 1) = rs().QPSEG.QPC(i);
            B(6 * i) = static_cast<double>(rs().QPSEG.QPX(i));
        }
        B(6 * n + 1) = 6370.0;
    } else if (rs().SAOREC.IDFI(IDFI_VERSION) < 2) {
        // A version-0/1 group 40 was the valley (carried by group 42); never write the QP
        // buffer under it.
        rs().SAOREC.IDFI(GROUP_QP_SEGMENTS) = 0;
    }
}

static void edit_flags() {
    auto& P = rs().SAOREC.PEFLAG;
    // No group 56 in this record: start from zeros.
    if (rs().SAOREC.IDFI(GROUP_PROFILE_EDIT_FLAGS) <= 0) P.fill(0);
    if (rs().SAOREC.IDFI(IDFI_VERSION) < 2) {
        for (int k = 1; k <= 5; ++k) {
            P(k) = rs().SAOREC.EDFLAG(49 + k);
            rs().SAOREC.EDFLAG(49 + k) = 0;
        }
    }
    rs().SAOREC.IDFI(GROUP_PROFILE_EDIT_FLAGS) = 120;
    // Word 4 is written in one column: it counts up to 9 and stays there.
    if (P(4) < 9) P(4) = P(4) + 1;
    else P(4) = 9;
}

void stamp_version(std::string& line, const std::string& v) {
    if (line.size() < 120) line.resize(120, ' ');
    for (int i = 1; i <= 114; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        if (line.compare(k, 3, "VR ") == 0 && line[k + 4] == '.') {
            line.replace(k + 3, 4, v);
            return;
        }
    }
    int P = 0;
    if (line[119] == ' ') {
        P = 120;
        while (P > 1 && line[static_cast<std::size_t>(P - 2)] == ' ') --P;
    }
    if (P > 1 && P <= 112) {
        line.replace(static_cast<std::size_t>(P - 1), 9, ", VR " + v);
    } else if (P >= 113 && P <= 114) {
        // Too little room for ", VR ": "VR " and the version still fit, and are found again
        // by the search above in the next run.
        line.replace(static_cast<std::size_t>(P - 1), 7, "VR " + v);
    } else {
        line.replace(0, 7, "VR " + v);
    }
}

bool has_version_stamp(const std::string& line) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t k = 0; k + 7 <= line.size() && k < 114; ++k) {
        if (line.compare(k, 3, "VR ") == 0 && digit(line[k + 3]) && line[k + 4] == '.' &&
            digit(line[k + 5]) && digit(line[k + 6]))
            return true;
    }
    return false;
}

void collect_results() {
    characteristics_out();
    coefficient_groups();
    qp_group();
    edit_flags();
    if (rs().SNDINP.IQUALE(IQUALE_STATUS) == 2) {
        rs().SAOREC.IDFI(GROUP_VALLEY) = 2;
        rs().SAOREC.VALLEY(1) = rs().LAYPAR.VALWO;
        rs().SAOREC.VALLEY(2) = rs().LAYPAR.VALDO;
    } else {
        rs().SAOREC.IDFI(GROUP_VALLEY) = 0;
    }
    rs().SAOREC.IDFI(GROUP_PROFILE_HEIGHTS) = rs().SAOREC.IDFI(GROUP_PROFILE_FREQUENCIES) =
        rs().SAOREC.IDFI(GROUP_PROFILE_DENSITIES) = rs().TABPRF.NHT;
    // A record without group 5 still reports its status words.
    if (rs().SAOREC.IDFI(GROUP_ANALYSIS_FLAGS) < IQUALE_WORDS) {
        for (int k = rs().SAOREC.IDFI(GROUP_ANALYSIS_FLAGS) + 1; k <= 60; ++k) rs().SAOREC.IAFLAG(k) = 0;
        rs().SAOREC.IDFI(GROUP_ANALYSIS_FLAGS) = IQUALE_WORDS;
    }
    for (int k = 1; k <= IQUALE_WORDS; ++k) rs().SAOREC.IAFLAG(k) = rs().SNDINP.IQUALE(k);
    stamp_version(rs().SAOREC.SYSTXT(1), rs().RUNPAR.VERSN.substr(4, 4));
    if (rs().EAPAR.FOEA > 0.0f) {
        rs().SAOREC.IDFI(GROUP_EA_DESCRIPTION) = 7;
        auto& G = rs().SAOREC.EADESC;
        G(1) = 0.2f;
        G(2) = rs().EAPAR.FOEA;
        G(3) = rs().EAPAR.HMEA;
        G(4) = rs().EAPAR.ERREA;
        for (int j = 1; j <= 3; ++j) G(4 + j) = rs().EAPAR.EACOEF(j);
        rs().SAOREC.IDFI(GROUP_EA_HEIGHTS) = rs().SAOREC.IDFI(GROUP_EA_FREQUENCIES) = rs().SAOREC.IDFI(GROUP_EA_DENSITIES) =
            rs().EAPAR.NEATAB;
    }
}

}  // namespace vorn
