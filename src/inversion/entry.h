// The entry of the true-height inversion: one call per sounding, after the driver has filled
// the run state; everything passes through the shared records.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Inverts the current sounding: resets the per-sounding results, looks up the sunspot number
// of the sounding's month, checks that an inversion is possible, prepares the traces, runs the
// region steps and hands the results over. Status in IQUALE(IQUALE_STATUS) (2 = profile inverted).
void PROFIL1();

}  // namespace vorn
