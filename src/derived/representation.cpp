/*
 * Turns Chebyshev coefficients of a layer into heights and re-expresses them for another start
 * frequency. DTST reads the table in the run state, so SETCV must have run first. CONTPRFL chains
 * the diagonal scaling, the triangular matrix and the product with the coefficients.
 */
#include "derived/representation.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vorn {

void detail::count_fault(long n, long cap) {
    throw std::out_of_range("term count " + std::to_string(n) + " outside 0.." + std::to_string(cap));
}

void SETCV() {
    // The derivative multiplies the X**k coefficient of T* by 2k + 1: 2X - 1 becomes 6X - 1.
    static constexpr float rows[8][8] = {
        {1},
        {6, -1},
        {40, -24, 1},
        {224, -240, 54, -1},
        {1152, -1792, 800, -96, 1},
        {5632, -11520, 7840, -2000, 150, -1},
        {26624, -67584, 62208, -25088, 4200, -216, 1},
        {122880, -372736, 433664, -241920, 65856, -7840, 294, -1},
    };
    auto& T = rs().INVCTL.TCOEF;
    T.fill(0.0f);
    for (int m = 1; m <= 8; ++m)
        for (int j = 1; j <= m; ++j) T(m, j) = rows[m - 1][j - 1];
}

float DTST(float X, i16 M) {
    const auto& T = rs().INVCTL.TCOEF;
    float p = T(M, 1);
    for (int j = 2; j <= M; ++j) p = p * X + T(M, j);
    return p;
}

void SETLAMPT(i16 N, float LAMBDA, Mat5& M) {
    M.fill(0.0f);
    const float sq = std::sqrt(LAMBDA);
    float pw = 1.0f;
    for (int i = 1; i <= N; ++i) {
        M(i, i) = sq * pw;
        pw = pw * LAMBDA;
    }
}

void SETS(i16 N, const Mat5& M, Mat5& S) {
    S.fill(0.0f);
    for (int i = 1; i <= N; ++i)
        for (int j = i; j <= N; ++j) {
            float s = 0.0f;
            // Outside k = i..j one of the two triangular factors is zero.
            for (int k = i; k <= j; ++k) s = s + PTOC(i, k) * M(k, k) * CTOP(k, j);
            S(i, j) = s;
        }
}

void ATOAP(i16 N, const Mat5& S, const float* A, float* AP) {
    // AP(i) needs A(i..N) only, so ascending i is safe in place.
    for (int i = 1; i <= N; ++i) {
        float s = 0.0f;
        for (int k = i; k <= N; ++k) s = s + S(i, k) * A[k - 1];
        AP[i - 1] = s;
    }
}

void CONTPRFL(i16 N, float FS1, float FE, const float* A, float FS2, float* AP) {
    if (N < 1 || N > 5) detail::count_fault(N, 5);
    // The plain copy avoids rounding, and 0/0 when both equal FE.
    if (FS2 == FS1) {
        for (int i = 0; i < N; ++i) AP[i] = A[i];
        return;
    }
    // Old X = lambda * new X; FE 8, FS1 2, FS2 4 give 0.5.
    const float lambda = std::log(FS2 / FE) / std::log(FS1 / FE);
    Mat5 M, S;
    SETLAMPT(N, lambda, M);
    SETS(N, M, S);
    ATOAP(N, S, A, AP);
}

float tstar_sum(float X, const float* A, i16 N) {
    if (N <= 0) return 0.0f;
    const float y = 2.0f * X - 1.0f;
    float t0 = 1.0f, t1 = y;
    float s = A[0] * t0;
    for (int k = 2; k <= N; ++k) {
        float t = t1;
        // The recurrence starts at k = 3; k = 2 uses y itself.
        if (k > 2) {
            t = 2.0f * y * t1 - t0;
            t0 = t1;
            t1 = t;
        }
        s = s + A[k - 1] * t;
    }
    return s;
}

float layer_height(float FN, float FA, float FB, float HM, const float* A, i16 N) {
    // FN = FB gives X = 0, hence HM; FN = FA gives X = 1, where every T* is 1, hence HM plus the
    // sum of A. A negative X makes the root NaN.
    const float X = std::log(FN / FB) / std::log(FA / FB);
    return HM + std::sqrt(X) * tstar_sum(X, A, N);
}

}  // namespace vorn
