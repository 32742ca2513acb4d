// Scale height at the F2 peak from the intermediate 1-km profile table: the squared normalised
// density is integrated over the E bottomside and over the F region below the F2 peak, and for
// each integral a bisection finds the scale height of the Chapman layer that matches it.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Sets RUNPAR.HSCALE (km, a multiple of 0.001), or 9999 when the table is empty or FBND(4) is
// not in (0, 99]. KMODEL is the topside model of the caller (always 2).
void CALSHFPEAK(i16 KMODEL);

// One bisection for the scale height (exposed for tests): S the integral (km, not positive),
// FPK2 and FREF2 the squared peak and reference plasma frequencies, [LO, HI] the start bracket,
// TARGET the value V must reach. A bracket narrower than 0.0005 km from the start returns LO.
float SHBISECT(float S, float FPK2, float FREF2, float LO, float HI, float TARGET);

}  // namespace vorn
