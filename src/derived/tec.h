// Total electron content of the inverted profile: the bottomside (E layer, valley, F1 and F2
// layers up to the F2 peak) from the TECCOF layer integrals and closed forms, plus a Chapman
// topside above the peak. Content in units of 1e16 electrons per square metre.
#pragma once
#include <cstddef>

#include "common/arr.h"
#include "state/runstate.h"

namespace vorn {

// Whole profile: sets HSCALE (through CALSHFPEAK), TECBOT, TECTOP and ITEC (9999 on failure);
// leaves ISTAT at 0 after a successful computation, 1 or 2 after a failed layer integral.
void CALTEC();

// Content TECL of the layer from start frequency FA to peak FB with coefficients A(1..5).
// IST: 0 done, 1 bad profile (FB <= 0), 2 no coefficient file. FA = FB gives 0.
void TECLAYER(float FA, float FB, const float* A, float& TECL, i16& IST);

// Content of the valley of width W (km) and depth D (MHz below FB) above the E layer
// (FA, FB, A(1..3)). IST is set only by the inner layer integral.
void TECVALLEY(float FA, float FB, const float* A, float W, float D, float& TECL, i16& IST);

// Content of the topside above a peak of plasma frequency FB for model K (1 or 2) and
// effective scale height HEFF (km).
void TECTOPSIDE(i16 K, float FB, float HEFF, float& TECT);

template <std::size_t N>
void TECLAYER(float FA, float FB, const Arr1<float, N>& A, float& TECL, i16& IST) {
    static_assert(N >= 5, "a layer set has five coefficients");
    TECLAYER(FA, FB, A.data(), TECL, IST);
}

template <std::size_t N>
void TECVALLEY(float FA, float FB, const Arr1<float, N>& A, float W, float D, float& TECL, i16& IST) {
    static_assert(N >= 3, "the E layer has three coefficients");
    TECVALLEY(FA, FB, A.data(), W, D, TECL, IST);
}

}  // namespace vorn
