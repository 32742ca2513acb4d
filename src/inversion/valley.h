// The E-F valley: a model driven by the solar zenith angle (width from cos chi, limited by the
// lowest F virtual height; depth from the width), built from a descent shaped like the E top,
// a flat floor and a linear rise back to foE; and its group path for the points of a region.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Builds the valley of the current sounding after the E step: VALWID, VALDEP, the valley block,
// HSTRT(2..3) = ZME + VALWID. Resets LF1MOD and fills a missing h'F.
void VALMOD();

// Valley width (km) for the solar zenith angle CHI (degrees), before the limit by the lowest F
// virtual height.
float valley_width(float CHI);

// Depth ratio r of a valley of width W km: the floor's plasma frequency is sqrt(r) times the
// top's (at most 1).
float valley_depth_ratio(float W);

// DHV(1..NFQ) = group path through the valley for each point of the region set up now.
void FNDDHV();

}  // namespace vorn
