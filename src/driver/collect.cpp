#include "driver/collect.h"

#include "common/fortran.h"
#include "driver/runstate.h"

namespace vorn {

static void characteristics_out() {
    auto& S = SAOREC.SCALED;
    SAOREC.GEOCON(5) = static_cast<float>(RUNPAR.ISSN);
    const float FOF2 = SNDINP.FOF2, FQINCR = RUNPAR.FQINCR;
    S(1) = FOF2;
    S(2) = SNDINP.FOF1;
    S(7) = SNDINP.FMINF;
    S(8) = SNDINP.FMINE;
    // foE is reported from the inversion only when the E region was set up in this sounding;
    // otherwise the record keeps the value it was read with.
    if (SEQCTL.ESETUP != 0) {
        if (SNDINP.IQUALE(1) == 1 || SNDINP.IQUALE(1) == 3) S(9) = SNDINP.FOE;
        else if (SNDINP.IQUALE(1) == 2) S(9) = 9999.0f;
    }
    S(11) = SNDINP.HPF;
    S(15) = LAYPAR.ZME;
    S(16) = LAYPAR.YE;
    S(27) = FOF2 - static_cast<float>(f_int((FOF2 + 0.0005f) / FQINCR)) * FQINCR;
    S(28) = RUNPAR.REALIN(43);
    S(31) = RUNPAR.REALIN(44);
    S(32) = LAYPAR.ZMF2;
    S(33) = LAYPAR.ZMF1;
    S(34) = LAYPAR.ZHALF;
    S(35) = RUNPAR.FOF2P;
    S(37) = LAYPAR.YF2;
    S(38) = LAYPAR.YF1;
    S(39) = RUNPAR.ITEC;
    S(40) = RUNPAR.HSCALE;
    S(41) = IRIPAR.B0;
    S(42) = IRIPAR.B1;
    S(43) = IRIPAR.D1;
    if (SNDINP.IQUALE(2) != 2) {
        for (int k : {32, 33, 34, 37, 38, 39, 40, 41, 42, 43}) S(k) = 9999.0f;
    }
    if (SNDINP.FOF1 > SNDINP.FOF2) {
        S(33) = 9999.0f;
        S(38) = 9999.0f;
    }
    if (SAOREC.IDFI(4) < 43) SAOREC.IDFI(4) = 43;
}

static void coefficient_groups() {
    auto& IDFI = SAOREC.IDFI;
    const auto& IQ = SNDINP.IQUALE;
    const auto& FBND = LAYPAR.FBND;
    if (IQ(2) == 2 && static_cast<int32_t>(INVSTA.IERRF1) + INVSTA.IERRF2 == 0) {
        IDFI(37) = 10;
        auto& G = SAOREC.F2THC;
        G(1) = FBND(2);
        G(2) = RUNPAR.REALIN(45);
        G(3) = LAYPAR.ZMF2;
        G(4) = LAYPAR.ERRF2;
        for (int j = 1; j <= 5; ++j) G(4 + j) = LAYPAR.F2COEF(j);
        G(10) = LAYPAR.ZHALF;
    } else {
        IDFI(37) = 0;
    }
    if (INVSTA.IERRF1 == 0 && IQ(2) == 2 && IQ(4) == 1) {
        IDFI(38) = 9;
        auto& G = SAOREC.F1THC;
        G(1) = FBND(4);
        G(2) = FBND(2);
        G(3) = LAYPAR.ZMF1;
        G(4) = LAYPAR.ERRF1;
        for (int j = 1; j <= 5; ++j) G(4 + j) = LAYPAR.F1COEF(j);
    } else {
        IDFI(38) = 0;
    }
    // With an E trace the group is written only when an E layer was fitted: otherwise it would
    // carry all-zero coefficients as if they described one.
    if ((IQ(1) == 1 && IQ(2) != 7 && SEQCTL.ECHAP != 0) || ((IQ(1) == 2 || IQ(1) == 3) && IQ(2) == 2)) {
        IDFI(39) = 7;
        auto& G = SAOREC.ETHC;
        G(1) = FBND(1);
        // The E top as the hand-off found it: a failed F1 fit zeroes FBND(4), and FBND(2) then
        // holds the F1 start, not the E peak.
        G(2) = LAYPAR.FTOPE >= 0.0f ? LAYPAR.FTOPE : (FBND(4) == 0.0f ? FBND(2) : FBND(4));
        G(3) = LAYPAR.ZME;
        G(4) = LAYPAR.ERRE;
        for (int j = 1; j <= 3; ++j) G(4 + j) = LAYPAR.ECOEF(j);
    } else {
        IDFI(39) = 0;
    }
}

static void qp_group() {
    const int n = QPSEG.NQPSEG;
    if (n > 0) {
        SAOREC.IDFI(40) = 6 * n + 1;
        auto& B = SAOREC.QPBUF;
        for (int i = 1; i <= n; ++i) {
            B(6 * i - 5) = (i == 1) ? QPSEG.QPR0 : QPSEG.QPR(i - 1);
            B(6 * i - 4) = QPSEG.QPR(i);
            B(6 * i - 3) = QPSEG.QPA(i);
            B(6 * i - 2) = QPSEG.QPB(i);
            B(6 * i - 1) = QPSEG.QPC(i);
            B(6 * i) = static_cast<double>(QPSEG.QPX(i));
        }
        B(6 * n + 1) = 6370.0;
    } else if (SAOREC.IDFI(80) < 2) {
        // A version-0/1 group 40 was the valley (carried by group 42); never write the QP
        // buffer under it.
        SAOREC.IDFI(40) = 0;
    }
}

static void edit_flags() {
    auto& P = SAOREC.PEFLAG;
    if (SAOREC.IDFI(56) <= 0) P.fill(0);  // no group 56 in this record: start from zeros
    if (SAOREC.IDFI(80) < 2) {
        for (int k = 1; k <= 5; ++k) {
            P(k) = SAOREC.EDFLAG(49 + k);
            SAOREC.EDFLAG(49 + k) = 0;
        }
    }
    SAOREC.IDFI(56) = 120;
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
    if (SNDINP.IQUALE(2) == 2) {
        SAOREC.IDFI(42) = 2;
        SAOREC.VALLEY(1) = LAYPAR.VALWO;
        SAOREC.VALLEY(2) = LAYPAR.VALDO;
    } else {
        SAOREC.IDFI(42) = 0;
    }
    SAOREC.IDFI(51) = SAOREC.IDFI(52) = SAOREC.IDFI(53) = TABPRF.NHT;
    // A record without group 5 still reports its status words.
    if (SAOREC.IDFI(5) < 20) {
        for (int k = SAOREC.IDFI(5) + 1; k <= 60; ++k) SAOREC.IAFLAG(k) = 0;
        SAOREC.IDFI(5) = 20;
    }
    for (int k = 1; k <= 20; ++k) SAOREC.IAFLAG(k) = SNDINP.IQUALE(k);
    stamp_version(SAOREC.SYSTXT(1), RUNPAR.VERSN.substr(4, 4));
    if (EAPAR.FOEA > 0.0f) {
        SAOREC.IDFI(57) = 7;
        auto& G = SAOREC.EADESC;
        G(1) = 0.2f;
        G(2) = EAPAR.FOEA;
        G(3) = EAPAR.HMEA;
        G(4) = EAPAR.ERREA;
        for (int j = 1; j <= 3; ++j) G(4 + j) = EAPAR.EACOEF(j);
        SAOREC.IDFI(58) = SAOREC.IDFI(59) = SAOREC.IDFI(60) = EAPAR.NEATAB;
    }
}

}  // namespace vorn
