// The trace fit of a sounding read from an SAO record: the ordinary-wave virtual heights its
// profile table predicts at the frequencies of its scaled E, F1 and F2 traces (the Ea trace
// through the Ea table), with the inversion's group index and the record's gyrofrequency and
// dip, against the virtual heights measured (inversion/trace_fit.h).
#pragma once
#include <string>
#include <vector>

#include "inversion/trace_fit.h"
#include "readout/sounding_data.h"

namespace vorn::soundings {

struct LayerFit {
    Layer layer = Layer::F2;
    tracefit::Misfit misfit;             // points, used, median, max, rms, bias (km)
    std::vector<float> predicted_km;     // per trace point; NaN where the profile does not reflect it
};

struct TraceFit {
    // "" when the fit was made; else why not ("no profile table", "no E, F1, F2 or Ea trace").
    std::string unavailable;
    std::vector<LayerFit> layers;        // E, F1, F2, Ea: those with a trace, in that order
    int points = 0, used = 0;            // over all those layers
    float trace_fit_km = 0;              // median |misfit| over all points used, km; NaN when none
    bool poor = false;                   // trace_fit_km above tracefit::kPoorFitKm
    const LayerFit* layer(Layer l) const;  // nullptr when the layer has no trace
};

// The trace fit of one sounding. The sporadic-E trace is not a layer of the profile and is left
// out; so is a trace whose table is missing (an Ea trace without an Ea table).
TraceFit trace_fit(const Sounding& s);

// The layers a fit can hold, in order, and their names ("E", "F1", "F2", "Ea").
inline constexpr Layer kFitLayers[] = {Layer::E, Layer::F1, Layer::F2, Layer::Ea};

// The virtual heights the fit predicts at the points of trace `t` (NaN where none: a point the
// profile does not reflect, an Es trace, no profile table).
std::vector<float> predicted_heights(const TraceFit& f, const Trace& t);

// The trace-fit values of a sounding, one per column: the sounding's median |misfit|, points,
// points used and flag, then per layer (E, F1, F2, Ea) points, points used, median, largest and
// rms |misfit| and the median signed misfit. The CSV column and JSON key of vorn-export carry the
// unit ("trace_fit_km", "F2_fit_median_km"); the netCDF variable does not ("F2_fit_median").
struct FitColumn {
    std::string column;     // "F2_fit_median_km"
    std::string name;       // "F2_fit_median"
    const char* units;      // "km" or "1"
    std::string long_name;  // in words
    bool count;             // a whole number (netCDF int, -1 when missing)
};
const std::vector<FitColumn>& fit_columns();
// The values in fit_columns() order; NaN where the sounding has none (no profile table, no
// trace of the layer, no point used); the flag is 1 for a poor fit, 0 for a good one.
std::vector<float> fit_values(const TraceFit& f);

}  // namespace vorn::soundings
