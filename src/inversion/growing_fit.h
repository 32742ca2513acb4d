// The term-by-term fit of a layer whose data start far above the layer below (the F1 and F2
// steps' start-gap mode): the gap test, the synthetic points filling the gap through the stored
// profile, and the fit that grows one term at a time.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Smallest spacing of FQ(1..NFQ) (99 when there is none) and the start-gap test: true when the
// first point lies more than four such spacings above `fstart`.
bool start_gap(float fstart);

// Appends to the region's real points 1..n0 the synthetic points FQ(1) - k FQINCR (rounded to
// 0.001 MHz) down to, but not including, `flow`, each with its virtual height through the
// stored profile. False when they would not fit into the 1024 points.
bool append_synthetic(i16 n0, float flow);

// The term-by-term fit of the F1 (band 3) or F2 (band 4) layer, used when its data start far
// above the layer below: one term first, each fit then supplying synthetic points down to
// `flow` for the next, up to five terms; the F2 fit also models the F1 layer of a scaled foF1
// without trace points. `kept` holds the coefficients of the last good fit (F1COEF or F2COEF),
// `unreasonable` sets the status when the synthetic points do not fit. On return COEF, NTERM
// and FEND hold the kept fit and ERR its misfit; FBND(3) keeps the fitted F1 peak, FBND(4) is
// back at its setup value. False when the step has already failed (status set).
bool growing_fit(int band, Arr1<float, 7>& kept, float flow, float& ERR, void (*unreasonable)());

}  // namespace vorn
