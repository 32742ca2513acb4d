// The Ea layer: a parabolic layer of the standard shape fitted to the separate Ea trace, and,
// when profile tables are requested, its table with the valley up to the regular F profile.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Fits the Ea trace EAFRQ/EAHGT (up to 150 points, ended by a frequency 0). FOEA = 0 when no Ea
// profile is made. ERREA = mean absolute misfit (also the shared field of that name when the
// caller passes it). With DHSTEP > 0 the trace arrays are replaced by the Ea table.
void EAPROF(float& ERREA);

}  // namespace vorn
