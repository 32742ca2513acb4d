// The trace-fit columns of the characteristics table, the JSON document and the netCDF file.
#include <cmath>
#include <limits>

#include "export/export_out.h"

namespace vorn::exporter {

using soundings::Layer;
using soundings::TraceFit;

const std::vector<FitColumn>& fit_columns() {
    static const std::vector<FitColumn> cols = [] {
        std::vector<FitColumn> c;
        c.push_back({"trace_fit_km", "trace_fit", "km",
                     "median |virtual height predicted by the profile - measured| over the E, F1, F2 and Ea "
                     "trace points (ordinary wave)",
                     false});
        c.push_back({"trace_fit_points", "trace_fit_points", "1", "number of E, F1, F2 and Ea trace points", true});
        c.push_back({"trace_fit_used", "trace_fit_used", "1",
                     "number of those trace points that the profile reflects (used in the fit)", true});
        c.push_back({"trace_fit_poor", "trace_fit_poor", "1",
                     "1 when trace_fit exceeds " + exporter::number(tracefit::kPoorFitKm) +
                         " km: the profile does not explain its traces; 0 when it does",
                     true});
        for (Layer l : soundings::kFitLayers) {
            const std::string n = soundings::layer_name(l);
            const std::string of = " of the " + n + " trace (ordinary wave)";
            c.push_back({n + "_fit_points", n + "_fit_points", "1", "number of points" + of, true});
            c.push_back({n + "_fit_used", n + "_fit_used", "1", "number of points the profile reflects" + of, true});
            c.push_back({n + "_fit_median_km", n + "_fit_median", "km",
                         "median |predicted - measured virtual height|" + of, false});
            c.push_back({n + "_fit_max_km", n + "_fit_max", "km", "largest |predicted - measured virtual height|" + of,
                         false});
            c.push_back({n + "_fit_rms_km", n + "_fit_rms", "km", "rms of predicted - measured virtual height" + of,
                         false});
            c.push_back({n + "_fit_bias_km", n + "_fit_bias", "km",
                         "median of predicted - measured virtual height" + of, false});
        }
        return c;
    }();
    return cols;
}

std::vector<float> fit_values(const TraceFit& f) {
    constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v;
    v.reserve(fit_columns().size());
    const bool made = f.unavailable.empty();
    v.push_back(made ? f.trace_fit_km : NaNf);
    v.push_back(made ? float(f.points) : NaNf);
    v.push_back(made ? float(f.used) : NaNf);
    v.push_back(made && f.used > 0 ? (f.poor ? 1.0f : 0.0f) : NaNf);
    for (Layer l : soundings::kFitLayers) {
        const soundings::LayerFit* lf = f.layer(l);
        if (!lf) {
            v.insert(v.end(), 6, NaNf);
            continue;
        }
        const tracefit::Misfit& m = lf->misfit;
        v.insert(v.end(), {float(m.points), float(m.used), m.median_km, m.max_km, m.rms_km, m.bias_km});
    }
    return v;
}

std::vector<float> predicted_heights(const TraceFit& f, const soundings::Trace& t) {
    const soundings::LayerFit* lf = f.layer(t.layer);
    if (lf && lf->predicted_km.size() == t.frequency_MHz.size()) return lf->predicted_km;
    return std::vector<float>(t.frequency_MHz.size(), std::numeric_limits<float>::quiet_NaN());
}

std::vector<TraceFit> trace_fits(const std::vector<soundings::Sounding>& s) {
    std::vector<TraceFit> f;
    f.reserve(s.size());
    for (const auto& x : s) f.push_back(soundings::trace_fit(x));
    return f;
}

}  // namespace vorn::exporter
