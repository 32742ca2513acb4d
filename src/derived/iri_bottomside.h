// IRI bottomside parameters of the inverted profile: B0 and B1 from the B0B1DT table of IRI
// shapes (a closed-form least-squares scale of each shape to the F2 layer curve), then D1 and a
// joint refinement of all three against the saved 1-km profile table.
#pragma once
#include <cstddef>

#include "common/arr.h"
#include "state/runstate.h"

namespace vorn {

// Sets IRIPAR.B0, B1, D1 (9999 when not determined) and the model fields of IRIPAR.
void CALB0B1D1();

// Fills IRITIJ: the Gram matrix TIJ of the layer basis and XRAT.
void CALTIJ();

// S: least-squares scale of the coefficient set Q to P in the TIJ inner product; ERR: the norm
// of what remains.
void CALB0B1(const float* P, const float* Q, float& S, float& ERR);

// FOUT: plasma frequency at which the layer curve (start FB at height HB, peak FT at HT,
// coefficients CF(1..5)) reaches the height H0.
void PROFILE_H_F(float FB, float FT, float HB, float HT, const float* CF, float H0, float& FOUT);

template <std::size_t N>
void PROFILE_H_F(float FB, float FT, float HB, float HT, const Arr1<float, N>& CF, float H0, float& FOUT) {
    static_assert(N >= 5, "a layer set has five coefficients");
    PROFILE_H_F(FB, FT, HB, HT, CF.data(), H0, FOUT);
}

}  // namespace vorn
