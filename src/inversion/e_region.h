// The E region: a parabolic layer of the standard shape for its start-to-peak frequency ratio,
// whose base height and semi-thickness are fitted to the E virtual heights; and the virtual
// height up to the E peak seen by each point of a higher region.
#pragma once
#include "state/runstate.h"

namespace vorn {

// The E-region step: region setup, data selection and the fit. ERRE = mean absolute misfit. Sets
// IQUALE(IQUALE_STATUS) = 4 when the E peak frequency does not exceed the start frequency and 7
// when the solution is physically unreasonable.
void EPROF(float& ERRE);

// Fits the E layer to FQ/HQ(1..NFQ) for FSTART/FEND; the default layer (peak 110 km,
// semi-thickness 20 km) when fewer than four usable points remain. ERR = mean absolute misfit.
void ECHAPMAN(float& ERR);

// COEF(1..NTERM) (NTERM <= 5) = the standard shape for the ratio FSTART/FEND. MODE is always 0.
void ZEROPROF(i16 MODE);

// Straight-line fit h = a + b P of the virtual heights HQ(1..n) to the group paths P(i) of the
// unit-thickness shape in COEF(1..nt) (AMAT from SIK). Returns false when every P is 0 (the data
// say nothing about the layer). With no unique solution a = 80 km; with `clamp`, a is held to
// 75..90 km and b refitted for it.
bool shape_line_fit(long n, long nt, bool clamp, float& a, float& b);

// DHE(1..NFQ) = virtual height up to the E peak for each point of the region set up now.
void FNDDHE();

}  // namespace vorn
