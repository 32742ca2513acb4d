// Layer representation: a layer from start plasma frequency FA to peak FB with peak height HM is
//   h(fN) = HM + sum_m a(m) * sqrt(X) * T*(m-1, X),   X = ln(fN/FB) / ln(FA/FB),
// T* the shifted Chebyshev polynomials. This file holds the derivative-polynomial table TCOEF,
// its evaluation, the exact change of start frequency of a coefficient set, and the height of a
// layer at a plasma frequency.
#pragma once
#include <cstddef>

#include "common/arr.h"
#include "state/runstate.h"

namespace vorn {

using Mat5 = Arr2<float, 5, 5>;

// CTOP(k, j): coefficient of X**(k-1) in T*(j-1, X). PTOC(i, k): coefficient of T*(i-1, X) in
// X**(k-1). Both upper triangular, each the inverse of the other. Listed column by column.
inline constexpr Mat5 CTOP{{1, 0, 0, 0, 0,
                            -1, 2, 0, 0, 0,
                            1, -8, 8, 0, 0,
                            -1, 18, -48, 32, 0,
                            1, -32, 160, -256, 128}};
inline constexpr Mat5 PTOC{{1, 0, 0, 0, 0,
                            0.5f, 0.5f, 0, 0, 0,
                            0.375f, 0.5f, 0.125f, 0, 0,
                            0.3125f, 0.46875f, 0.1875f, 0.03125f, 0,
                            0.2734375f, 0.4375f, 0.21875f, 0.0625f, 0.0078125f}};

// Fill INVCTL.TCOEF: row m holds P(m, X) = 2 sqrt(X) d/dX[sqrt(X) T*(m-1, X)], highest power first.
void SETCV();

// P(M, X) by Horner's rule over row M of INVCTL.TCOEF; M in 1..8.
float DTST(float X, i16 M);

// M(i, i) = sqrt(LAMBDA) * LAMBDA**(i-1), i = 1..N; every other element 0.
void SETLAMPT(i16 N, float LAMBDA, Mat5& M);

// S(i, j) = sum_{k=i..j} PTOC(i, k) * M(k, k) * CTOP(k, j) for i <= j <= N; every other element 0.
void SETS(i16 N, const Mat5& M, Mat5& S);

// AP(i) = sum_{k=i..N} S(i, k) * A(k), i = 1..N. A and AP may be the same array.
void ATOAP(i16 N, const Mat5& S, const float* A, float* AP);

// AP = the set A (normalised from FS1 to FE) re-expressed for start frequency FS2 and the same
// peak FE. N in 1..5. A and AP may be the same array (A is read before AP is written).
void CONTPRFL(i16 N, float FS1, float FE, const float* A, float FS2, float* AP);

// sum_{k=1..N} A(k) * T*(k-1, X), T* by its three-term recurrence, summed from k = 1.
float tstar_sum(float X, const float* A, i16 N);

// True height of plasma frequency FN on the layer (FA, FB, HM, A(1..N)):
// HM + sqrt(X) * tstar_sum(X), X = ln(FN/FB) / ln(FA/FB).
float layer_height(float FN, float FA, float FB, float HM, const float* A, i16 N);

// Index-checked forms for the 1-based arrays of the run state.
namespace detail {
[[noreturn]] void count_fault(long n, long cap);
inline void check_count(long n, long cap) {
    if (n < 0 || n > cap) count_fault(n, cap);
}
}  // namespace detail

template <std::size_t NA, std::size_t NP>
void ATOAP(i16 N, const Mat5& S, const Arr1<float, NA>& A, Arr1<float, NP>& AP) {
    detail::check_count(N, static_cast<long>(NA));
    detail::check_count(N, static_cast<long>(NP));
    ATOAP(N, S, A.data(), AP.data());
}

template <std::size_t NA, std::size_t NP>
void CONTPRFL(i16 N, float FS1, float FE, const Arr1<float, NA>& A, float FS2, Arr1<float, NP>& AP) {
    detail::check_count(N, static_cast<long>(NA));
    detail::check_count(N, static_cast<long>(NP));
    CONTPRFL(N, FS1, FE, A.data(), FS2, AP.data());
}

template <std::size_t NA>
float tstar_sum(float X, const Arr1<float, NA>& A, i16 N) {
    detail::check_count(N, static_cast<long>(NA));
    return tstar_sum(X, A.data(), N);
}

template <std::size_t NA>
float layer_height(float FN, float FA, float FB, float HM, const Arr1<float, NA>& A, i16 N) {
    detail::check_count(N, static_cast<long>(NA));
    return layer_height(FN, FA, FB, HM, A.data(), N);
}

}  // namespace vorn
