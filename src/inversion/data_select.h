// Selection of a region's data points before the fit: removal of impossible heights, removal of
// points below the region's lowest usable frequency, thinning of dense level F2 stretches, and
// smoothing of each kept height along the prepared trace.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Lowest virtual height a point of region IRGN may have: BASEHT + HGRID for E, the start height
// of F1 or F2 otherwise; never below BASEHT + HGRID, never negative.
float region_hmin();

// Drops the points of FQ/HQ(1..NFQ) below the region's lowest height or equal to HMISS.
void DATAEFFE();

// Drops the points below the region's lowest usable frequency, thins the F2 points where they
// are dense and nearly level, and (MODE = 1) replaces each kept height by its smoothed value.
void DATAUSED(i16 MODE);

// HS = the height at FQ(J) smoothed by a quadratic least-squares fit over the prepared trace
// within three grid positions; the raw height when fewer than four neighbours are usable.
void THSMOOTH(i16 J, float& HS);

}  // namespace vorn
