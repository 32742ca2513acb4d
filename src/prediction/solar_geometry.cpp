#include "prediction/solar_geometry.h"

#include <cmath>

namespace vorn {
namespace {

constexpr float RAD = 0.01745329f;  // degrees to radians
constexpr float HOURRAD = 0.2617994f;  // 15 degrees per hour, in radians

inline float clamp1(float x) {
    if (std::fabs(x) > 1.0f) return x > 0.0f ? 1.0f : -1.0f;
    return x;
}

}  // namespace

void SOCO(int16_t IDAY, float LT, float LATI, float LONGI, float& DECL, float& XHI, float& SRISE,
          float& SSET) {
    constexpr float P1 = 0.017203534f, P2 = 0.034407068f, P3 = 0.051610602f, P4 = 0.068814136f,
                    P6 = 0.103221204f;
    const float WL = 360.0f - LONGI;
    const float DN = static_cast<float>(IDAY) + (LT + WL / 15.0f) / 24.0f;
    const float DE = DN + 0.9369f;

    DECL = 23.256f * std::sin(P1 * (DE - 82.242f)) + 0.381f * std::sin(P2 * (DE - 44.855f)) +
           0.167f * std::sin(P3 * (DE - 23.355f)) - 0.013f * std::sin(P4 * (DE + 11.97f)) +
           0.011f * std::sin(P6 * (DE - 10.41f)) + 0.339137f;
    const float DECR = DECL * RAD;

    // Equation of time, minutes, then as an hour angle.
    const float DQ = DE - 0.5f;
    const float EOT = -7.38f * std::sin(P1 * (DQ - 4.0f)) - 9.87f * std::sin(P2 * (DQ + 9.0f)) +
                      0.27f * std::sin(P3 * (DQ - 53.0f)) - 0.2f * std::cos(P4 * (DQ - 17.0f));
    float EOTR = EOT * RAD / 4.0f;

    const float HA = HOURRAD * (LT - 12.0f) + EOTR;
    const float LATR = LATI * RAD;
    const float SA = std::sin(LATR) * std::sin(DECR);
    const float CB = std::cos(LATR) * std::cos(DECR);
    const float CZ = clamp1(SA + CB * std::cos(HA));
    XHI = std::acos(CZ) / RAD;

    // Sunrise and sunset at the ground: zenith angle 90.83 degrees.
    float CH0 = (std::cos(90.83f * RAD) - SA) / CB;
    const float SH0 = CH0 != 0.0f ? 1.0f / CH0 : 999999.0f;
    SRISE = SSET = 99.0f;
    if (SH0 > -1.0f && SH0 <= 0.0f) return;  // the sun never sets
    SRISE = SSET = -99.0f;
    if (SH0 > 0.0f && SH0 < 1.0f) return;  // the sun never rises
    // |CH0| <= 1 here up to rounding; the clamp keeps acos defined.
    CH0 = clamp1(CH0);
    const float HA0 = std::acos(CH0) / HOURRAD;
    EOTR = EOTR / HOURRAD;
    SRISE = 12.0f - HA0 - EOTR;
    SSET = 12.0f + HA0 - EOTR;
    if (SRISE < 0.0f) SRISE = SRISE + 24.0f;
    if (SSET >= 24.0f) SSET = SSET - 24.0f;
}

}  // namespace vorn
