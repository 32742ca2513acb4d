#include "prediction/sunspot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/datafile.h"
#include "common/file_identity.h"
#include "common/shared_cache.h"
#include "common/runstop.h"
#include "state/runstate.h"
#include "prediction/fixed_fields.h"

namespace vorn {
namespace {

constexpr int MAXROWS = 300;
constexpr int MAXMIN = 30;

[[noreturn]] void stop_unreadable(long lineno) {
    console_printf(" LINE=%s\n", edit_i(lineno, 5).c_str());
    stop_run("FILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. UNREADABLE FIELD.");
}

// READSSN on the file found at `path` (nothing: there is none).
void read_ssn(const std::optional<std::string>& path, int16_t& NCYCLES, Arr1<int16_t, 30>& MCYC,
              int16_t& IYR0, int16_t& NYR, SsnTable& SSNT) {
    NCYCLES = 0;
    std::ifstream in;
    if (path) in.open(*path);
    if (!path || !in) stop_run("FILE \"SUNSPT.ASC\" IS REQUIRED IN 60Z BUT IT DOES NOT EXIST!");

    IYR0 = 0;
    NYR = 0;
    int32_t IYEARPRE = 0;
    // Cycle count as the file numbers the cycles; NCYCLES counts the minima actually recorded,
    // so that MCYC(1..NCYCLES) are all defined even when the file's numbering starts above 1.
    int32_t ncount = 0;
    std::string line;
    long lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        if (line.size() < 90) line.resize(90, ' ');

        const auto icyc = fixed::read_int(fixed::columns(line, 80, 4));
        const auto iyear = fixed::read_int(fixed::columns(line, 1, 4));
        const auto mmin = fixed::read_int(fixed::columns(line, 6, 2));
        if (!icyc || !iyear || !mmin || *mmin < 0 || *mmin > 12) stop_unreadable(lineno);
        const int32_t ICYCLE = *icyc, IYEAR = *iyear, MMIN = *mmin;

        if (ICYCLE > 0 && ncount == 0) ncount = ICYCLE - 1;
        if (IYEAR > 0 && IYEARPRE == 0) IYEARPRE = IYEAR - 1;
        if (IYEAR < 1749 || IYEARPRE != IYEAR - 1) {
            console_printf(" IYEARPRE,IYEAR=%s%s\n", edit_i(IYEARPRE, 5).c_str(), edit_i(IYEAR, 5).c_str());
            stop_run("FILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. DATA MISSING.");
        }
        IYEARPRE = IYEARPRE + 1;

        bool complete = true;
        for (int J = 1; J <= 12; ++J) {
            const auto field = fixed::columns(line, static_cast<std::size_t>(6 * J + 2), 6);
            if (fixed::is_blank(field)) {
                if (J > 1) ++NYR;
                if (MMIN == 0) return;  // end of the data
                complete = false;
                break;
            }
            // The table holds 300 years: a longer file ends there.
            if (NYR + 1 > MAXROWS) return;
            const auto v = fixed::read_real(field, 1);
            if (!v) stop_unreadable(lineno);
            // The first row is the year of the first line that stores a value, so that an
            // incomplete first line cannot leave the table without a base year.
            if (IYR0 == 0) IYR0 = static_cast<int16_t>(IYEAR);
            SSNT(J, NYR + 1) = *v;
        }
        if (complete) {
            ++NYR;
            if (MMIN == 0) continue;
        }

        // A minimum in this year.
        ++ncount;
        if (ICYCLE != ncount) {
            console_printf(" ICYCLE,NCYCLES=%s%s\n", edit_i(ICYCLE, 5).c_str(), edit_i(ncount, 5).c_str());
            stop_run("FILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. CYCLES DO NOT MATCH.");
        }
        if (NCYCLES + 1 > MAXMIN) return;  // room for 30 minima
        ++NCYCLES;
        MCYC(NCYCLES) = static_cast<int16_t>(MMIN + (IYEAR - IYR0) * 12);
    }
}

// The sunspot table as READSSN reads it into a table pre-set to -1: the one in use in PREDST
// while SUNSPT.ASC is unchanged, else the process's parsed copy of the file found, parsed here
// when no run has parsed it yet. A missing or malformed file is not kept, so every call reports
// it.
const Predst::SsnFile& sunspot_file() {
    Predst& P = rs().PREDST;
    const auto path = find_data_file("SUNSPT.ASC");
    std::optional<FileIdentity> id;
    if (path) id = file_identity(*path);
    if (id && P.SSNFILE && P.SSNID == id) return *P.SSNFILE;
    P.SSNFILE = shared_files().get<Predst::SsnFile>(id, [&] {
        auto f = std::make_shared<Predst::SsnFile>();
        f->SSNT.fill(-1.0f);
        read_ssn(path, f->NCYCLES, f->MCYC, f->IYR0, f->NYR, f->SSNT);
        return f;
    });
    P.SSNID = std::move(id);
    return *P.SSNFILE;
}

}  // namespace

void READSSN(int16_t& NCYCLES, Arr1<int16_t, 30>& MCYC, int16_t& IYR0, int16_t& NYR, SsnTable& SSNT) {
    read_ssn(find_data_file("SUNSPT.ASC"), NCYCLES, MCYC, IYR0, NYR, SSNT);
}

void PERD(const Arr1<float, 30>& XA, const Arr1<float, 30>& YA, int16_t NSKIP, int32_t N,
          Arr1<float, 4>& RESULT) {
    const int32_t K0 = NSKIP == 0 ? 7 : NSKIP - 1;
    const float X0 = RESULT(3);
    auto none = [&] {
        RESULT(3) = -1.0f;
        RESULT(4) = 0.0f;
    };
    // Three samples at least: the deviations divide by NP - 1 and NP - 2.
    if (N - K0 < 3) {
        RESULT(1) = 0.0f;
        RESULT(2) = 0.0f;
        none();
        return;
    }
    const float NP = static_cast<float>(N - K0);
    float SX = 0, SY = 0, SXY = 0, SXX = 0, SYY = 0;
    for (int32_t I = K0 + 1; I <= N; ++I) {
        SX = SX + XA(I);
        SY = SY + YA(I);
        SXY = SXY + XA(I) * YA(I);
        SXX = SXX + XA(I) * XA(I);
        SYY = SYY + YA(I) * YA(I);
    }
    const float XM = SX / NP;
    RESULT(1) = SY / NP;
    const float DEN = NP * SXX - SX * SX;
    // Abscissae all equal: the slope is undefined.
    if (!(DEN != 0.0f) || !std::isfinite(DEN)) {
        RESULT(2) = 0.0f;
        none();
        return;
    }
    RESULT(2) = (NP * SXY - SX * SY) / DEN;
    RESULT(3) = (X0 - XM) * RESULT(2) + RESULT(1);
    const float VX = DEN / ((NP - 1.0f) * NP);
    const float VY = (NP * SYY - SY * SY) / ((NP - 1.0f) * NP);
    const float S = std::sqrt(std::fabs((NP - 1.0f) * (VY - RESULT(2) * RESULT(2) * VX) / (NP - 2.0f)));
    const float DX = X0 - XM;
    RESULT(4) = 1.812f * S * std::sqrt(std::fabs(1.0f / NP + 1.0f + DX * DX / ((NP - 1.0f) * VX)));
}

void SSN_NOAA(int16_t IYEAR, int16_t MONTH, float& SSN, float& DSSN) {
    const Predst::SsnFile& file = sunspot_file();
    SsnTable SSNT = file.SSNT;  // the regression below fills in predicted months
    SsnTable DSSNT;
    DSSNT.fill(0.0f);
    const int16_t NCYCLES = file.NCYCLES, IYR0 = file.IYR0;
    const Arr1<int16_t, 30>& MCYC = file.MCYC;

    DSSN = 0.0f;
    SSN = -1.0f;
    const int row = IYEAR - IYR0 + 1;
    // No row for the year (or no such month): no value.
    if (MONTH < 1 || MONTH > 12 || row < 1 || row > MAXROWS) return;
    SSN = SSNT(MONTH, row);
    if (SSN >= 0.0f) {
        SSN = std::round(SSN);
        return;
    }
    if (NCYCLES == 0) {  // no minimum recorded: no cycle to walk
        SSN = -1.0f;
        return;
    }

    // The table seen as one series of months, index (year - IYR0)*12 + month.
    auto in_series = [](long idx) { return idx >= 1 && idx <= 12L * MAXROWS; };
    auto series = [&](long idx) -> float& { return SSNT((idx - 1) % 12 + 1, (idx - 1) / 12 + 1); };

    // Walk the twelve years from the latest minimum; a December minimum is month 0 of the next year.
    const int MC = MCYC(NCYCLES);
    const int YC = IYR0 + MC / 12;
    const int MM0 = MC % 12;
    bool known = false;
    float LAST = 0.0f;
    int YLAST = 0, MLAST = 0, NMISS = 0;
    Arr1<float, 30> XA, YA;
    Arr1<float, 4> RESULT;
    const int NK = NCYCLES - 1;
    for (int Y = YC; Y <= YC + 11; ++Y) {
        const int r = Y - IYR0 + 1;
        if (r < 1 || r > MAXROWS) continue;
        for (int M = 1; M <= 12; ++M) {
            if (Y == YC && M < MM0) continue;
            if (SSNT(M, r) >= 0.0f) {
                LAST = SSNT(M, r);
                YLAST = Y;
                MLAST = M;
                NMISS = 0;
                known = true;
                continue;
            }
            // Months before the first known month of the window have no anchor.
            if (!known) continue;
            NMISS = NMISS + 1;
            bool ok = true;
            for (int K = 1; K <= NK; ++K) {
                const long IDX = MCYC(K) + (YLAST - YC) * 12 + (MLAST - MM0);
                if (in_series(IDX) && in_series(IDX + NMISS)) {
                    XA(K) = series(IDX);
                    YA(K) = series(IDX + NMISS);
                } else {
                    XA(K) = YA(K) = 0.0f;
                    if (K > 7) ok = false;  // a sample the regression would use
                }
            }
            RESULT.fill(0.0f);
            RESULT(3) = LAST;
            PERD(XA, YA, 0, NK, RESULT);
            if (!ok) {
                RESULT(3) = -1.0f;
                RESULT(4) = 0.0f;
            }
            SSNT(M, r) = RESULT(3);
            DSSNT(M, r) = RESULT(4);
        }
    }
    SSN = std::round(SSNT(MONTH, row));
    DSSN = std::round(DSSNT(MONTH, row));
}

int16_t year4_from_record(int16_t IYR) {
    if (IYR >= 1000) return IYR;
    if (IYR < 70) return static_cast<int16_t>(IYR + 2000);
    return static_cast<int16_t>(IYR + 1900);
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void month_from_day(int16_t IYEAR4, int16_t IDAY, int16_t& IMONTH, int16_t& IDMON) {
    static constexpr int MEND[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    const int leap = is_leap_year(IYEAR4) ? 1 : 0;
    if (IDAY <= 31) {
        IMONTH = 1;
        IDMON = IDAY;
        return;
    }
    IMONTH = 12;
    for (int k = 12; k >= 2; --k) {
        if (IDAY > MEND[k - 1] + leap) break;
        IMONTH = static_cast<int16_t>(k);
    }
    if (IMONTH == 2) IDMON = static_cast<int16_t>(IDAY - 31);
    else IDMON = static_cast<int16_t>(IDAY - MEND[IMONTH - 2] - leap);
}

namespace {

// One line on standard error, once per run and month, for a month that SUNSPT.ASC does not
// hold: what the file holds and which sunspot number is used instead.
void note_month_not_in_file(int year, int month, float V, float DV) {
    const Predst::SsnFile& f = *rs().PREDST.SSNFILE;
    const int row = year - f.IYR0 + 1;
    if (month >= 1 && month <= 12 && row >= 1 && row <= MAXROWS && f.SSNT(month, row) >= 0.0f) return;
    const int32_t key = year * 12 + month - 1;
    auto& noted = rs().PREDST.SSNNOTED;
    if (std::find(noted.begin(), noted.end(), key) != noted.end()) return;
    noted.push_back(key);
    int first = -1, last = -1;  // series months year*12 + month - 1 of the file's values
    for (int r = 1; r <= MAXROWS; ++r)
        for (int m = 1; m <= 12; ++m)
            if (f.SSNT(m, r) >= 0.0f) {
                const int k = (f.IYR0 + r - 1) * 12 + m - 1;
                if (first < 0) first = k;
                last = k;
            }
    char held[64];
    if (first < 0) std::snprintf(held, sizeof held, "it holds no monthly value");
    else
        std::snprintf(held, sizeof held, "it holds %04d-%02d to %04d-%02d", first / 12, first % 12 + 1, last / 12,
                      last % 12 + 1);
    char used[160];
    if (V >= 0.0f)
        std::snprintf(used, sizeof used, "the sunspot number %.0f (+-%.0f) predicted from the earlier solar cycles is used instead",
                      V, DV);
    else
        std::snprintf(used, sizeof used, "no value can be predicted for it, so the predictions use the sunspot number -1");
    const std::string name = rs().PREDST.SSNID ? rs().PREDST.SSNID->path : std::string("SUNSPT.ASC");
    report_printf("vorn: %s: %04d-%02d is not in the file (%s); %s\n", name.c_str(), year, month, held, used);
}

}  // namespace

bool lookup_month_ssn() {
    if (rs().RUNPAR.IMONTH == rs().PREDST.MONSAV && rs().RUNPAR.IYEAR4 == rs().PREDST.IYRSAV) return false;
    float V = -1.0f, DV = 0.0f;
    SSN_NOAA(rs().RUNPAR.IYEAR4, rs().RUNPAR.IMONTH, V, DV);
    note_month_not_in_file(rs().RUNPAR.IYEAR4, rs().RUNPAR.IMONTH, V, DV);
    rs().PREDST.MONSAV = rs().RUNPAR.IMONTH;
    rs().PREDST.IYRSAV = rs().RUNPAR.IYEAR4;
    rs().PREDST.SSNV = V;
    rs().PREDST.DSSNV = DV;
    return true;
}

}  // namespace vorn
