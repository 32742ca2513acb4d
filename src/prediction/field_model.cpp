/*
 * Evaluates a spherical harmonic model of the geomagnetic field at one place. The geodetic
 * position becomes an Earth-centred Cartesian vector, a recurrence folds the coefficient table
 * from the highest degree down to degrees 1 and 0, and the few values left give the Cartesian
 * field. That is then rotated into local north, east and down, from which the two dip angles
 * follow. Nothing is kept between calls.
 */
#include "prediction/field_model.h"

#include <algorithm>
#include <cmath>

#include "common/arr.h"

namespace vorn {
namespace {

constexpr float RAD = 0.01745329f;  // degrees to radians

// Field model coefficients (epoch 1973, degree 11): GC(1..72) then GC(73..144).
constexpr std::array<float, 144> GC = {
    0.0f, 0.1506723f, 0.0101742f, -0.0286519f, 0.0092606f, -0.0130846f,
    0.0089594f, -0.0136808f, -0.0001508f, -0.0093977f, 0.0130650f, 0.0020520f,
    -0.0121956f, -0.0023451f, -0.0208555f, 0.0068416f, -0.0142659f, -0.0093322f,
    -0.0021364f, -0.0078910f, 0.0045586f, 0.0128904f, -0.0002951f, -0.0237245f,
    0.0289493f, 0.0074605f, -0.0105741f, -0.0005116f, -0.0105732f, -0.0058542f,
    0.0033268f, 0.0078164f, 0.0211234f, 0.0099309f, 0.0362792f, -0.0201070f,
    -0.0046350f, -0.0058722f, 0.0011147f, -0.0013949f, -0.0108838f, 0.0322263f,
    -0.0147390f, 0.0031247f, 0.0111986f, -0.0109394f, 0.0058112f, 0.2739046f,
    -0.0155682f, -0.0253272f, 0.0163782f, 0.0205730f, 0.0022081f, 0.0112749f,
    -0.0098427f, 0.0072705f, 0.0195189f, -0.0081132f, -0.0071889f, -0.0579970f,
    -0.0856642f, 0.1884260f, -0.7391512f, 0.1210288f, -0.0241888f, -0.0052464f,
    -0.0096312f, -0.0044834f, 0.0201764f, 0.0258343f, 0.0083033f, 0.0077187f,
    0.0586055f, 0.0102236f, -0.0396107f, -0.0167860f, -0.2019911f, -0.5810815f,
    0.0379916f, 3.7508268f, 1.8133030f, -0.0564250f, -0.0557352f, 0.1335347f,
    -0.0142641f, -0.1024618f, 0.0970994f, -0.0751830f, -0.1274948f, 0.0402073f,
    0.0386290f, 0.1883088f, 0.1838960f, -0.7848989f, 0.7591817f, -0.9302389f,
    -0.8560960f, 0.6633250f, -4.6363869f, -13.2599277f, 0.1002136f, 0.0855714f,
    -0.0991981f, -0.0765378f, -0.0455264f, 0.1169326f, -0.2604067f, 0.1800076f,
    -0.2223685f, -0.6347679f, 0.5334222f, -0.3459502f, -0.1573697f, 0.8589464f,
    1.7815990f, -6.3347645f, -3.1513653f, -9.9927750f, 13.3327637f, -35.4897308f,
    37.3466339f, -0.5257398f, 0.0571474f, -0.5421217f, 0.2404770f, -0.1747774f,
    -0.3433644f, 0.4829708f, 0.3935944f, 0.4885033f, 0.8488121f, -0.7640999f,
    -1.8884945f, 3.2930784f, -7.3497229f, 0.1672821f, -0.2306652f, 10.5782146f,
    12.6031065f, 8.6579742f, 215.5209961f, -27.1419220f, 22.3405762f, 1108.6394043f,
};

}  // namespace

const std::array<float, 144>& fieldg_coefficients() { return GC; }

void FIELDG(float DLAT, float DLONG, float ALT, float& X, float& Y, float& Z, float& F, float& DIP,
            float& SMODIP) {
    Arr1<float, 144> W;
    // Indices follow the 1-based GC numbering, in which degree n starts at n**2 + 1 and has 2n + 1
    // entries.
    auto G = [](long j) { return GC[static_cast<std::size_t>(j - 1)]; };

    const float RLAT = DLAT * RAD;
    const float SL = std::sin(RLAT);
    const float CL = std::cos(RLAT);
    // 40680925 and 40408589 are held as the floats 40680924 and 40408588.
    const float DR = std::sqrt(40680925.0f - 272336.0f * SL * SL);
    const float RLON = DLONG * RAD;
    const float CLN = std::cos(RLON);
    const float SLN = std::sin(RLON);

    // DR is the root of a**2 cos**2 + b**2 sin**2, with 272336 the difference of the squared axes.
    // PX, PY and PZ are thus in units of the 6371.2 km reference radius, and ALT must be in km.
    const float PZ = (ALT + 40408589.0f / DR) * SL / 6371.2f;
    const float PR = (ALT + 40680925.0f / DR) * CL / 6371.2f;
    const float PX = PR * CLN;
    const float PY = PR * SLN;
    const float Q = 1.0f / (PX * PX + PY * PY + PZ * PZ);
    // Position divided by its squared length, the factor that each step down in degree brings in.
    const float U1 = PX * Q, U2 = PY * Q, U3 = PZ * Q;

    constexpr int NDEG = 11;
    constexpr int JA = NDEG * NDEG + 1;  // 122
    constexpr int JB = JA + 2 * NDEG;    // 144
    constexpr int JC = 2 * NDEG - 1;     // 21
    // Only the top degree, 122 to 144, needs seeding; the recurrence writes each lower row before
    // reading it.
    for (int j = JA; j <= JB; ++j) W(j) = G(j);

    // The first pass runs down to degree 0 and leaves W(1). The second stops at degree 1 and
    // replaces W(2) to W(4) without touching W(1). In the reverse order the first pass's values
    // would overwrite those three.
    for (int K = 1; K <= 3; K += 2) {
        int N = JC;
        int L2 = JA;
        do {
            const int L1 = L2 - N;
            // For the row of degree n, N is 2n + 1 here, so FF is 1 / (n + 1) in the first pass
            // and 1 / n in the second: 1/11 and 1/10 for degree 10.
            const float FF = 2.0f / static_cast<float>(N - K + 2);
            const float UX = U1 * FF;
            const float UY = U2 * FF;
            const float UZ = U3 * 2.0f * FF;
            N = N - 2;
            // N is now 2n - 1, so orders 2 and up are formed only from degree 2 on, and order 1
            // below only from degree 1 on. Degree 0 has just its single entry.
            if (N > 1) {
                for (int M = 3; M <= N; M += 2) {
                    W(L1 + M + 1) = G(L1 + M + 1) + UZ * W(L2 + M + 1) +
                                    UX * (W(L2 + M + 3) - W(L2 + M - 1)) -
                                    UY * (W(L2 + M + 2) + W(L2 + M - 2));
                    W(L1 + M) = G(L1 + M) + UZ * W(L2 + M) + UX * (W(L2 + M + 2) - W(L2 + M - 2)) +
                                UY * (W(L2 + M + 3) + W(L2 + M - 1));
                }
            }
            if (N >= 1) {
                W(L1 + 2) = G(L1 + 2) + UZ * W(L2 + 2) + UX * W(L2 + 4) - UY * (W(L2 + 3) + W(L2));
                W(L1 + 1) = G(L1 + 1) + UZ * W(L2 + 1) + UY * W(L2 + 4) + UX * (W(L2 + 3) - W(L2));
            }
            W(L1) = G(L1) + UZ * W(L2) + 2.0f * (UX * W(L2 + 1) + UY * W(L2 + 2));
            L2 = L1;
        } while (N >= K);
    }

    // W(2), W(3) and W(4) belong to the z, x and y axes, in that order.
    const float SS = 0.5f * W(1) + 2.0f * (W(2) * U3 + W(3) * U1 + W(4) * U2);
    const float QT = 2.0f * Q * std::sqrt(Q);
    const float BX = QT * (W(3) - SS * PX);
    const float BY = QT * (W(4) - SS * PY);
    const float BZ = QT * (W(2) - SS * PZ);
    F = std::sqrt(BX * BX + BY * BY + BZ * BZ);

    // BH is the field component pointing away from the rotation axis in the meridian plane. At the
    // equator X is simply BZ and Z is -BH.
    const float BH = BY * SLN + BX * CLN;
    Y = BY * CLN - BX * SLN;
    X = BZ * CL - BH * SL;
    Z = -(BZ * SL + BH * CL);

    // Rounding can push the quotient slightly past 1 where the field is nearly vertical, and asin
    // would then return NaN.
    const float DIPR = std::asin(std::clamp(Z / F, -1.0f, 1.0f));
    DIP = DIPR / RAD;
    // DIPR has to be in radians here. A dip of 60 degrees at latitude 60 gives 1.0472 /
    // sqrt(1.0966 + 0.5) = 0.829, a modified dip of about 56 degrees.
    SMODIP = std::asin(std::clamp(DIPR / std::sqrt(DIPR * DIPR + CL), -1.0f, 1.0f)) / RAD;
}

}  // namespace vorn
