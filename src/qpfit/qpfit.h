// The quasi-parabolic segment chain of the bottomside profile.
//
// QPFIT takes the 1-km profile table (TABPRF) and describes it, from the E-layer bottom to the
// F2 peak, by at most 20 segments fN^2 = QPA x^2 + QPB x + QPC (x = 1/r) in QPSEG. The chain is
// built in four stages: F (down from the F2 peak to two thirds up the valley), E top (up from
// the E peak to one third up the valley), a straight valley piece between those two points,
// and E bottom (down from the E peak). When a pass fails the tolerance is doubled, up to 0.1.
#pragma once
#include <cstdint>

namespace vorn {

// Fill QPSEG from the current profile table. NQPSEG = 0 when the fit is off (QPTOL <= 0), the
// table is empty or longer than 500 points, the valley landmarks are not all found in order
// (E peak below one third below two thirds up the valley, so also for a profile without a
// valley), or no pass succeeds.
void QPFIT();

// Build the chain on the points in QPWORK (1..N, point N the F2 peak) with the landmark point
// indices KE (E peak), KV1 and KV2 (one and two thirds up the valley). ERRMAX is the tolerance;
// it is doubled after every failed pass up to 0.1, then NQPSEG = 0. Landmarks out of that
// order (1 <= KE < KV1 < KV2 <= N <= 500) give NQPSEG = 0 at once. A descending step that
// finds no break shortens the last segment of its own stage only; with none, the pass fails.
void DOFITTING(int16_t KE, int16_t KV1, int16_t KV2, int16_t N, float& ERRMAX);

}  // namespace vorn
