// Critical-frequency predictions (foE, foF1, foF2) for the station and time of the current
// sounding, from the solar zenith angle, the field model, the URSI foF2 maps and the sunspot
// number.
#pragma once
#include <cstdint>

#include "common/arr.h"

namespace vorn {

// Completes RUNPAR's calendar fields (IYEAR4, IMONTH, IDMON), refreshes ISSN when the year or
// month differs from the last sunspot lookup, and stores the predictions in FOEP, FOF2P and
// REALIN(REALIN_FOEP), (REALIN_FOF1P), (REALIN_FOF2P). Stops the run (vorn::RunStop) when no
// coefficient file of the month can be opened or it holds fewer than 1,976 values, or when
// SUNSPT.ASC is missing or malformed.
void PREDICT();

// Predicted foE, foF1 (9999 when no F1 layer) and foF2 in MHz, rounded to 0.001, for a place
// (degrees north, degrees east), month, day of year, universal time and sunspot number R.
// IERR is 0, or nonzero when neither URSInn.BIN nor URSInn.ASC could be opened (then the
// frequencies are not computed). The coefficients read are kept in PREDST and used again while
// their file is unchanged.
void CALPREDF(float XLAT, float XLONG, int16_t MONTH, int16_t IDAY, int16_t IHR, int16_t MINU,
              int16_t ISEC, float R, int16_t IDEBUG, float& FOE, float& FOF1, float& FOF2,
              int32_t& IERR);

// foE (MHz) from the twelve-month solar flux, the zenith angle, the noon zenith angle (values of
// 90 or more are replaced by 89.999 in XNOON) and the latitude magnitude (degrees).
float FOEPIRI(float FLUX12, float XHI, float& XNOON, float XLATI);

// foF1 (MHz) from the dip-latitude magnitude (degrees), the sunspot number and the zenith angle;
// 0 when the sun is too low for an F1 layer.
float FOF1ED(float YLATI, float R, float XHI);

// Value of a numerical map at modified dip, latitude, east longitude (degrees) and universal
// time (hours): IHARM diurnal harmonics, NQ(1..K1) highest latitude degree per longitude order,
// M spatial functions of MM coefficients each, M3 coefficients in the set SFE.
float GAMMA1(float SMODIP, float SLAT, float SLONG, float HOUR, int16_t IHARM,
             const Arr1<int16_t, 9>& NQ, int16_t K1, int16_t M, int16_t MM, int16_t M3,
             const Arr1<float, 988>& SFE);

// foF2 (MHz) of the URSI map FF0 (988 coefficients, interpolated to the sunspot number).
void F2OUT(float XMODIP, float XLATI, float XLONGI, const Arr1<float, 988>& FF0, float UT,
           float& YY);

}  // namespace vorn
