/*
 * Rates how well a sounding's profile explains the traces it was made from. trace_fit() predicts a
 * virtual height for the points of each trace of a fitted layer, keeps the errors per layer and
 * pools the points for the sounding-wide figures; predicted_heights() hands the kept predictions
 * back trace by trace. fit_columns() and fit_values() turn the same result into table form, one
 * describing the columns and the other filling them. The two are matched by position alone, so a
 * column added, dropped or moved in one needs the same change in the other.
 */
#include "readout/trace_fit.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vorn::soundings {

// Returns the first entry of the layer when several traces share it. The pointer leads into
// `layers`, so it ends with this TraceFit or with a change to that vector.
const LayerFit* TraceFit::layer(Layer l) const {
    for (const LayerFit& f : layers)
        if (f.layer == l) return &f;
    return nullptr;
}

TraceFit trace_fit(const Sounding& s) {
    TraceFit r;
    // Replaces the default of 0, which would read as a perfect fit on the early returns below.
    r.trace_fit_km = std::numeric_limits<float>::quiet_NaN();
    if (s.profile_height_km.size() < kProfileMinPoints) {
        r.unavailable = "no profile table";
        return r;
    }
    const tracefit::Field field = tracefit::station_field(s.gyrofrequency_MHz, s.dip_deg);
    std::vector<float> all_measured, all_predicted;
    // The outer loop runs over layers, not traces, so that r.layers comes out in kFitLayers order
    // whatever order the sounding lists its traces in.
    for (Layer want : kFitLayers) {
        for (const Trace& t : s.traces) {
            if (t.layer != want) continue;
            const bool ea = want == Layer::Ea;
            const std::vector<float>& H = ea ? s.ea_height_km : s.profile_height_km;
            const std::vector<float>& F = ea ? s.ea_frequency_MHz : s.profile_frequency_MHz;
            if (H.size() < kProfileMinPoints) continue;
            LayerFit lf;
            lf.layer = want;
            // The two arrays of a trace may differ in length; the surplus is dropped. With 40
            // frequencies and 38 heights, 38 points are fitted.
            const std::size_t n = std::min(t.frequency_MHz.size(), t.virtual_height_km.size());
            std::vector<float> measured(t.virtual_height_km.begin(), t.virtual_height_km.begin() + n);
            lf.predicted_km.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                lf.predicted_km.push_back(tracefit::virtual_height(H, F, t.frequency_MHz[i], field));
            lf.misfit = tracefit::misfit(measured, lf.predicted_km);
            // Points are pooled rather than the layer medians, so a layer with 100 points weighs
            // ten times one with 10. Both pools grow by n, which keeps measured and predicted
            // values at the same index.
            all_measured.insert(all_measured.end(), measured.begin(), measured.end());
            all_predicted.insert(all_predicted.end(), lf.predicted_km.begin(), lf.predicted_km.end());
            r.layers.push_back(std::move(lf));
        }
    }
    if (r.layers.empty()) {
        r.unavailable = "no E, F1, F2 or Ea trace";
        return r;
    }
    const tracefit::Misfit all = tracefit::misfit(all_measured, all_predicted);
    r.points = all.points;
    r.used = all.used;
    r.trace_fit_km = all.median_km;
    // With no point used the flag stays false; fit_values() then writes NaN for it, not "good".
    r.poor = all.used > 0 && all.median_km > tracefit::kPoorFitKm;
    return r;
}

std::vector<float> predicted_heights(const TraceFit& f, const Trace& t) {
    const LayerFit* lf = f.layer(t.layer);
    // The sizes differ when trace_fit() cut the trace to its shorter array; then the whole trace
    // gets NaN, so the result has one value per frequency in either case.
    if (lf && lf->predicted_km.size() == t.frequency_MHz.size()) return lf->predicted_km;
    return std::vector<float>(t.frequency_MHz.size(), std::numeric_limits<float>::quiet_NaN());
}

const std::vector<FitColumn>& fit_columns() {
    // Built once, on the first call, and shared by reference afterwards.
    static const std::vector<FitColumn> cols = [] {
        std::vector<FitColumn> c;
        char limit_text[32];
        std::snprintf(limit_text, sizeof limit_text, "%g", double(tracefit::kPoorFitKm));
        const std::string limit = limit_text;
        c.push_back({"trace_fit_km", "trace_fit", "km",
                     "median |virtual height predicted by the profile - measured| over the E, F1, F2 and Ea "
                     "trace points (ordinary wave)",
                     false});
        c.push_back({"trace_fit_points", "trace_fit_points", "1", "number of E, F1, F2 and Ea trace points", true});
        c.push_back({"trace_fit_used", "trace_fit_used", "1",
                     "number of those trace points that the profile reflects (used in the fit)", true});
        c.push_back({"trace_fit_poor", "trace_fit_poor", "1",
                     "1 when trace_fit exceeds " + limit + " km: the profile does not explain its traces; 0 when it does",
                     true});
        // Six columns per layer after the four general ones, 4 + 4 * 6 = 28 in all; the 6 in
        // fit_values() must follow any change here.
        for (Layer l : kFitLayers) {
            const std::string n = layer_name(l);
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
    // Without a fit the counts become NaN too, so their default of 0 is not taken for a fit that
    // found no points.
    const bool made = f.unavailable.empty();
    v.push_back(made ? f.trace_fit_km : NaNf);
    v.push_back(made ? float(f.points) : NaNf);
    v.push_back(made ? float(f.used) : NaNf);
    v.push_back(made && f.used > 0 ? (f.poor ? 1.0f : 0.0f) : NaNf);
    for (Layer l : kFitLayers) {
        const LayerFit* lf = f.layer(l);
        if (!lf) {
            v.insert(v.end(), 6, NaNf);
            continue;
        }
        const tracefit::Misfit& m = lf->misfit;
        // Same order as the six pushes per layer in fit_columns().
        v.insert(v.end(), {float(m.points), float(m.used), m.median_km, m.max_km, m.rms_km, m.bias_km});
    }
    return v;
}

}  // namespace vorn::soundings
