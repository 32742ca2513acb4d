#include "derived/tec.h"

#include <cstdio>
#include <vector>

#include "derived/scale_height.h"
#include "derived/table_files.h"
#include "derived/representation.h"
#include "common/console.h"
#include "common/plasma.h"

namespace vorn {

namespace {
// Topside integrals from the peak upwards of exp(1 - z - e^-z) and exp(0.5(1 - z - e^-z)),
// and the factor from HSCALE to the topside scale height, per topside model.
constexpr float TFACT[2] = {1.71828f, 2.821f};
constexpr float SFACT[2] = {1.6f, 1.0f};
// Electron content per MHz^2 km in single precision, its third (the valley's parabolic part),
// and its thousandth (the TECCOF integrals are scaled by 1000).
constexpr float kContent = static_cast<float>(kContentPerMHz2Km);
constexpr float kContentThird = static_cast<float>(kContentPerMHz2Km / 3);
constexpr float kContentTable = static_cast<float>(kContentPerMHz2Km / 1000);
}  // namespace

void CALTEC() {
    auto& L = rs().LAYPAR;
    auto& R = rs().RUNPAR;
    R.HSCALE = 9999.0f;
    if (rs().SNDINP.IQUALE(IQUALE_STATUS) == 2 && L.FBND(4) > L.FBND(3)) {
        const i16 KMODEL = 2;
        CALSHFPEAK(KMODEL);
        R.TECBOT = 0.0f;
        float TECL = 0.0f;
        L.COEF.fill(0.0f);
        for (long i = 1; i <= 3; ++i) L.COEF(i) = L.ECOEF(i);
        // Each integral sets the shared status word RUNPAR.ISTAT; the first that fails ends the sum.
        TECLAYER(L.FBND(1), L.FBND(2), L.COEF, TECL, R.ISTAT);
        if (R.ISTAT < 1) {
            R.TECBOT = R.TECBOT + TECL;
            TECVALLEY(L.FBND(1), L.FBND(2), L.ECOEF, L.VALWID, L.VALDEP, TECL, R.ISTAT);
        }
        if (R.ISTAT < 1) {
            R.TECBOT = R.TECBOT + TECL;
            TECLAYER(L.FBND(2), L.FBND(3), L.F1COEF, TECL, R.ISTAT);
        }
        if (R.ISTAT < 1) {
            R.TECBOT = R.TECBOT + TECL;
            TECLAYER(L.FBND(3), L.FBND(4), L.F2COEF, TECL, R.ISTAT);
        }
        if (R.ISTAT < 1) {
            R.TECBOT = R.TECBOT + TECL;
            const float HEFF = R.HSCALE * SFACT[KMODEL - 1];
            TECTOPSIDE(KMODEL, L.FBND(4), HEFF, R.TECTOP);
            R.ITEC = R.TECBOT + R.TECTOP;
            return;
        }
    }
    R.TECTOP = 0.0f;
    R.TECBOT = 0.0f;
    R.ITEC = 9999.0f;
}

void TECLAYER(float FA, float FB, const float* A, float& TECL, i16& IST) {
    IST = 0;
    if (FB <= 0.0f) {
        IST = 1;
        console_printf("CANNOT CALCULATE ITEC BECAUSE OF WRONG PROFILE!\n");
        return;
    }
    if (FA == FB) {
        TECL = 0.0f;
        return;
    }
    const float R = FA / FB;
    const std::vector<TableRow>* table = teccof_rows();
    // A table without a single row cannot give an integral: it counts as missing.
    if (!table || table->empty()) {
        IST = 2;
        console_printf("MISSING THE DATA FILE TECCOF.ASC AND CANNOT CALCULATE ITEC!\n");
        return;
    }
    const std::vector<TableRow>& rows = *table;
    float CI[5];
    const TableRow& first = rows.front();
    if (!(R >= first[0])) {
        // Below the first ratio (or not a number): the first row's integrals.
        for (int i = 0; i < 5; ++i) CI[i] = first[static_cast<std::size_t>(i + 1)];
    } else {
        float RP = 0.0f;
        const float* CP = &first[1];
        const TableRow* hit = nullptr;
        for (const auto& row : rows) {
            if (RP <= R && R < row[0]) {
                hit = &row;
                break;
            }
            RP = row[0];
            CP = &row[1];
        }
        if (!hit) {
            // At or beyond the last ratio: the last row's integrals.
            for (int i = 0; i < 5; ++i) CI[i] = CP[i];
        } else {
            const float RR = (*hit)[0];
            for (int i = 0; i < 5; ++i)
                CI[i] = ((R - RP) * (*hit)[static_cast<std::size_t>(i + 1)] + (RR - R) * CP[i]) / (RR - RP);
        }
    }
    float sum = 0.0f;
    for (int i = 0; i < 5; ++i) sum = sum + CI[i] * A[i];
    TECL = FB * kContentTable * FB * sum;
}

void TECVALLEY(float FA, float FB, const float* A, float W, float D, float& TECL, i16& IST) {
    TECL = 0.0f;
    if (W == 0.0f) return;
    if (D == 0.0f) {
        TECL = kContent * (FB * FB) * W;
        return;
    }
    const float T = W / 3.0f;
    const float FV = FB - D;
    float AV[3];
    CONTPRFL(3, FA, FB, A, FV, AV);
    const float den = -(AV[0] + AV[1] + AV[2]);
    float VC[5] = {T * AV[0] / den, T * AV[1] / den, T * AV[2] / den, 0.0f, 0.0f};
    TECLAYER(FV, FB, VC, TECL, IST);
    TECL = TECL + T * kContentThird * ((FV + FB) * FB + FV * FV);
    TECL = TECL + kContent * (FV * FV) * T;
}

void TECTOPSIDE(i16 K, float FB, float HEFF, float& TECT) {
    TECT = TFACT[K - 1] * kContent * (FB * FB) * HEFF;
}

}  // namespace vorn
