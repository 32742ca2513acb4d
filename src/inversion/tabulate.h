// Profile tabulation: the stored layers, the E-F valley and an exponential topside as pairs
// (plasma frequency, true height) on a regular height grid. Each piece appends to a table
// FT/HT(1..999) with N entries; a full table silently ends the piece.
#pragma once
#include "common/arr.h"
#include "state/runstate.h"

namespace vorn {

using TabCol = Arr1<float, 999>;

// Builds TABPRF from the stored profile. MODE 0: the 1-km table without topside, also kept as
// NHT2/TABFRQ2/TABHGT2. MODE 1: the table with step DHSTEP and the topside (the 1-km table is
// kept and only the topside appended when DHSTEP is 1).
void NHTABLE(i32 MODE);

// Appends the layer (FA, FB, HM, A(1..5)) up to its peak. FA = 0.2 restarts the table with the
// layer's start point.
void TABLYR(float STEP, float FA, float FB, float HM, const Arr1<float, 8>& A, i16& N, TabCol& FT, TabCol& HT);

// Appends the valley of width W and depth D above the E layer (FA, FB, HM, A(1..3)): a descent
// shaped like the top of the E layer, a flat floor and a linear rise, each W/3 thick. HM is
// snapped to 0.001 km in place.
void TABVAL(float STEP, float W, float D, float FA, float FB, float& HM, const Arr1<float, 3>& A, i16& N,
            TabCol& FT, TabCol& HT);

// Appends the Chapman topside of scale height 1.6*HSC above the peak (FB, HM), up to 1000 km or
// until the plasma frequency falls below 0.2 MHz.
void TABTOP(float STEP, float FB, float HM, float HSC, i16& N, TabCol& FT, TabCol& HT);

// Forms for a 32-bit count (the Ea table's NEATAB): the count passes through a 16-bit temporary.
void TABLYR(float STEP, float FA, float FB, float HM, const Arr1<float, 8>& A, i32& N, TabCol& FT, TabCol& HT);
void TABVAL(float STEP, float W, float D, float FA, float FB, float& HM, const Arr1<float, 3>& A, i32& N,
            TabCol& FT, TabCol& HT);

}  // namespace vorn
