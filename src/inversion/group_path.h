// Group-path integrals of a vertically incident ordinary wave through the layer representation:
// the group refractive index, the integrals per coefficient from the layer start to reflection
// (AMAT) and through a complete lower section (BMAT), their change of normalisation, and the
// virtual heights of data points and of the stored profile.
//
// Integrals use fN**2 = FT**2 - (FT**2 - FS**2) u**2 with the 16-point Gauss-Legendre rule on
// [0, 1]; the factor u cancels the reflection singularity of the group index.
#pragma once
#include "common/arr.h"
#include "inversion/group_index.h"
#include "state/runstate.h"

namespace vorn {

// MUP = U * ordinary-wave group refractive index at wave frequency F and plasma frequency
// sqrt(FN2), with the field constants REALIN(REALIN_COS2DIP..REALIN_TAN2DIP) and gyrofrequency
// FHG; 0 when FN2 >= F**2.
// DIPG is accepted and not used (the dip enters only through the field constants).
void GOSUB(float U, float F, float FN2, float FHG, float DIPG, float& MUP);

// FQ2(j) = FQ(j)**2, DQ2(j) = max(FQ2(j) - FSTART**2, 0), j = 1..NFQ.
void CDO();

// AMAT(1..NTERM, 1..NFQ) from FSTART to reflection, normalisation (FSTART, FEND). Needs CDO with
// the same FSTART. Data frequencies must not exceed FEND (the solver guards this).
void SIK();

// BMAT(1..NTERM, 1..NFQ) from FSTART up to FA, normalisation (FSTART, FEND); NTERM at most 5.
// A section with FA <= FSTART has no extent and gives 0.
void SIKP(float FA);

// AMAT(m, j) += sum_{i<=m} BMAT(i, j) * S(i, m), S the conversion from start frequency FP to
// FSTART: AMAT then covers FSTART..reflection for coefficients normalised from FP.
void CHNGSIKP(float FP);

// Virtual height of data point J from COEF and AMAT, plus the lower contributions of IRGN.
void VIRTUAL(i16 J, float& HV);

// Virtual height of frequency F through the stored profile of region IRGN and below (MODE 5:
// everything; 1 own layer, 2 E part, 3 valley, 4 F1 part). Restores FSTART, FEND, NTERM, NFQ,
// FQ(1) and AMAT(., 1); leaves COEF(1..NTERM) holding region IRGN's stored set, and FQ2(1),
// DQ2(1), BMAT(., 1) as its own integrals left them.
void RECVIRT(float F, float& HV, i16 MODE);

}  // namespace vorn
