// Trace preparation: the scaled E and F traces on the frequency grid become one ordered list of
// data points (E, then F1, then F2, each in increasing frequency) in FRQDAT/HGTDAT.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Builds FRQDAT/HGTDAT and the counts NFQE, NFQF1, NFQF. LTRACE = 1 when at least one point was
// prepared; 0 (and IQUALE(IQUALE_STATUS) = 0) when none qualified or the traces contradict the
// scaled frequencies.
void SETRCE(i16& LTRACE);

}  // namespace vorn
