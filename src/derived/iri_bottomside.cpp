/*
 * Fits B0, B1 and D1 to the F2 profile of the bound run by comparing it with each row of a table.
 * CALB0B1D1 drives the rest: it picks a lower frequency with PROFILE_H_F, brings both curves onto
 * one range and keeps the row with the smallest residual from CALB0B1. CALTIJ has to run first,
 * since the residual reads TIJ and the choice of range reads XRAT. Inputs and results travel
 * through rs(), where 9999 stands for a value not determined.
 */
#include "derived/iri_bottomside.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/conversions.h"
#include "derived/iri_model.h"
#include "derived/table_files.h"
#include "derived/representation.h"
#include "common/console.h"

namespace vorn {

void CALTIJ() {
    auto& T = rs().IRITIJ;
    const float E = 2.7182817f;
    // About 0.488, the lowest fraction of foF2 at which the curves are compared.
    T.XRAT = std::sqrt(2.0f / (E * E + 1.0f));
    const float lower[5][5] = {
        {1.0f / 2.0f, 0, 0, 0, 0},
        {1.0f / 6.0f, 1.0f / 6.0f, 0, 0, 0},
        {-1.0f / 6.0f, 1.0f / 30.0f, 7.0f / 30.0f, 0, 0},
        {-1.0f / 10.0f, -1.0f / 10.0f, 1.0f / 14.0f, 17.0f / 70.0f, 0},
        {-1.0f / 30.0f, -13.0f / 210.0f, -19.0f / 210.0f, 7.0f / 90.0f, 31.0f / 126.0f}};
    // Only the lower triangle is listed; writing each value to both places makes TIJ symmetric, as
    // the full double sums in CALB0B1 expect.
    for (long i = 1; i <= 5; ++i) {
        for (long j = 1; j <= i; ++j) {
            T.TIJ(i, j) = lower[i - 1][j - 1];
            T.TIJ(j, i) = lower[i - 1][j - 1];
        }
    }
}

// Least-squares scaling with TIJ as the weight: S = PTQ / QTQ makes P - S*Q smallest, and ERR is
// the weighted norm of what remains. If P is 3*Q, S is 3 and ERR is 0 apart from rounding.
void CALB0B1(const float* P, const float* Q, float& S, float& ERR) {
    const auto& T = rs().IRITIJ.TIJ;
    float A = 0.0f, BQ = 0.0f;
    for (long i = 1; i <= 5; ++i) {
        for (long j = 1; j <= 5; ++j) {
            A = A + P[i - 1] * T(i, j) * Q[j - 1];
            BQ = BQ + Q[i - 1] * T(i, j) * Q[j - 1];
        }
    }
    S = A / BQ;
    float R2 = 0.0f;
    for (long i = 1; i <= 5; ++i) {
        for (long j = 1; j <= 5; ++j) R2 = R2 + (P[i - 1] - S * Q[i - 1]) * T(i, j) * (P[j - 1] - S * Q[j - 1]);
    }
    // A shape that matches exactly can leave a rounding residue just below 0.
    if (R2 < 0.0f) R2 = 0.0f;
    ERR = std::sqrt(R2);
}

void PROFILE_H_F(float FB, float FT, float HB, float HT, const float* CF, float H0, float& FOUT) {
    if (H0 == HT) {
        FOUT = FT;
        return;
    }
    if (H0 == HB) {
        FOUT = FB;
        return;
    }
    float lo = FB, hi = FT;
    // The bracket width reaches 0.00001 MHz within some 25 halvings; the bound only stops a
    // search on non-finite input.
    for (int n = 0; n < 200; ++n) {
        const float f = (lo + hi) / 2.0f;
        FOUT = f;
        const float h = layer_height(f, FB, FT, HT, CF, 5);
        if (std::fabs(h - H0) < 0.0001f || std::fabs(hi - lo) < 0.00001f) return;
        // The halving relies on height growing with frequency between FB and FT; a curve that
        // turns back could send it to the wrong half.
        if (h <= H0) {
            lo = f;
        } else {
            hi = f;
        }
    }
}

void CALB0B1D1() {
    auto& I = rs().IRIPAR;
    auto& L = rs().LAYPAR;
    I.B0 = 9999.0f;
    I.B1 = 9999.0f;
    I.D1 = 9999.0f;
    I.HMF2I = L.ZMF2;
    I.FOF2I = L.FBND(4);
    I.FOEI = L.FBND(2);
    I.HVTOP = L.ZME + L.VALWID;
    CALTIJ();
    const std::vector<TableRow>* table = b0b1dt_rows();
    if (!table) {
        console_printf(" CANNOT FIND THE FILE \"B0B1DT.ASC\"!\n");
        return;
    }
    const std::vector<TableRow>& recs = *table;
    // Without a frequency span for F2 there is nothing to fit, and the 9999 values set above
    // stand.
    if (L.FBND(4) <= L.FBND(3)) return;
    const bool LF1 = L.FBND(2) < L.FBND(3) && L.FBND(3) < L.FBND(4);
    float HB, HREF;
    if (LF1) {
        HB = L.ZMF1;
        I.FOF1I = L.FBND(3);
        HREF = L.ZMF1;
    } else {
        HB = I.HVTOP;
        // Without an F1 layer the fit starts halfway up: a valley top at 150 and a peak at 300
        // give 225.
        HREF = I.HVTOP + (L.ZMF2 - I.HVTOP) / 2.0f;
    }
    float FCUT = 0.0f;
    // With an F1 layer HREF equals HB, so this returns FBND(3) at once without a search.
    PROFILE_H_F(L.FBND(3), L.FBND(4), HB, L.ZMF2, L.F2COEF, HREF, FCUT);
    float PCF[5];
    CONTPRFL(5, L.FBND(3), L.FBND(4), L.F2COEF.data(), FCUT, PCF);
    for (long i = 1; i <= 5; ++i) L.COEF(i) = PCF[i - 1];
    const float RATIO = FCUT / L.FBND(4);
    const float XRAT = rs().IRITIJ.XRAT;
    // With foF2 at 10, an FCUT of 3 gives 0.3, so the measured curve is cut to start near 4.88; an
    // FCUT of 6 gives 0.6, and the table rows are cut instead.
    const bool remeasure = RATIO <= XRAT;
    // Both curves are brought onto the common range from the higher of FCUT and XRAT*foF2.
    if (remeasure) CONTPRFL(5, FCUT, L.FBND(4), L.COEF.data(), XRAT * L.FBND(4), PCF);
    float best = 1e10f, bestB0 = 0.0f, bestB1 = 0.0f;
    bool found = false;
    for (const auto& rec : recs) {
        // Column 0 of a row is its B1; the five after it are the curve's coefficients.
        const float* QCF = &rec[1];
        float UCF[5];
        if (remeasure) {
            for (int i = 0; i < 5; ++i) UCF[i] = QCF[i];
        } else {
            CONTPRFL(5, XRAT * L.FBND(4), L.FBND(4), QCF, FCUT, UCF);
        }
        float ERR = 0.0f;
        // I.B0 is only scratch here, overwritten by each row, so the best value is held in bestB0
        // until the loop ends.
        CALB0B1(PCF, UCF, I.B0, ERR);
        // A NaN residual compares false, so such a row is never chosen.
        if (ERR < best) {
            best = ERR;
            bestB0 = I.B0;
            bestB1 = rec[0];
            found = true;
        }
    }
    if (!found) {
        // An empty table, or no record with a finite residual: nothing was determined.
        I.B0 = 9999.0f;
        I.B1 = 9999.0f;
        I.D1 = 9999.0f;
        return;
    }
    I.B0 = f_anint(100.0f * bestB0) / 100.0f;
    I.B1 = bestB1;
    // Stays this large when the height computed below comes back as 0, so the final adjustment
    // still receives a defined error.
    float FITERR = 1e10f;
    float E1 = 0.0f, E2 = 0.0f;
    if (LF1) {
        I.D1 = 0.0f;
        I.HMF1I = IRI_F2_BASIC2(I.FOF1I);
        if (I.HMF1I != 0.0f) {
            CALD1(I.D1, E1, E2);
            FITERR = E1 + E2;
        }
    } else {
        CALHSTHZ(2);
        if (I.HZ != 0.0f) {
            CAL_IRI_FIT_ERROR(E1, E2);
            FITERR = E1 + E2;
        }
    }
    ADUJST_B0B1D1(LF1, FITERR);
}

}  // namespace vorn
