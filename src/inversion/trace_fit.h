// The forward check of a finished profile: the ordinary-wave virtual heights that a tabulated
// profile (true heights and plasma frequencies, as a run writes them) predicts at given wave
// frequencies, with the group index and field constants of the inversion (group_index.h), and
// the misfit statistics of predicted against measured virtual heights.
//
// Between two table points the height is a monotone cubic in plasma frequency (slopes from the
// neighbouring pieces; straight where a layer meets its peak, at a join of layers and at the
// table's ends), a flat piece keeps its frequency. Each piece is integrated in the variable u with
// fN**2 = f**2 - (f**2 - fmin**2) u**2, which takes the 1/sqrt(1 - X) growth of the group index
// out of the integrand (for the piece that holds the reflection and for those just below it
// alike), with the 16-point Gauss-Legendre rule of the inversion. Needs nothing of a run.
#pragma once
#include <cstddef>
#include <vector>

#include "inversion/group_index.h"

namespace vorn::tracefit {

// The magnetic field of a station as the inversion uses it: gyrofrequency (MHz) and the field
// constants of the group index.
struct Field {
    float fh_MHz = 1e-7f;
    GroupIndexField c;
};
// From the gyrofrequency (MHz) and dip (degrees) of an SAO record, with the conversions and
// limits the run applies (gyrofrequency at least 1e-7 MHz, |dip| at most 1.569051 rad).
Field station_field(float gyro_MHz, float dip_deg);

// Virtual height (km) of an ordinary wave of frequency f (MHz) through the profile table
// h_km(1..n), f_MHz(1..n) (heights increasing): the first table height plus the group path up to
// the lowest height where the plasma frequency reaches f. NaN when the table never reaches f
// (f above its largest frequency), for fewer than 2 points or a frequency that is not positive.
float virtual_height(const std::vector<float>& h_km, const std::vector<float>& f_MHz, float f, const Field& field);

// Misfit of one set of points: measured and predicted virtual heights (km), point by point.
struct Misfit {
    int points = 0;         // measured points
    int used = 0;           // of them with a prediction (the wave reflects in the profile)
    float median_km = 0;    // median |predicted - measured|, NaN when used = 0
    float max_km = 0;       // largest |predicted - measured|, NaN when used = 0
    float rms_km = 0;       // root mean square of predicted - measured, NaN when used = 0
    float bias_km = 0;      // median of predicted - measured (signed), NaN when used = 0
};
// Points whose prediction is NaN are not used.
Misfit misfit(const std::vector<float>& measured_km, const std::vector<float>& predicted_km);

// Median of the values (NaN for none); the mean of the middle two for an even count.
float median(std::vector<float> v);

// A profile does not explain its traces when the median |misfit| over all points used exceeds
// this (km); README "Trace fit" gives the reasoning.
inline constexpr float kPoorFitKm = 10.0f;

}  // namespace vorn::tracefit
