#include "readout/trace_fit.h"

#include <cmath>
#include <limits>

namespace vorn::soundings {

const LayerFit* TraceFit::layer(Layer l) const {
    for (const LayerFit& f : layers)
        if (f.layer == l) return &f;
    return nullptr;
}

TraceFit trace_fit(const Sounding& s) {
    TraceFit r;
    r.trace_fit_km = std::numeric_limits<float>::quiet_NaN();
    if (s.profile_height_km.size() < kProfileMinPoints) {
        r.unavailable = "no profile table";
        return r;
    }
    const tracefit::Field field = tracefit::station_field(s.gyrofrequency_MHz, s.dip_deg);
    std::vector<float> all_measured, all_predicted;
    for (Layer want : kFitLayers) {
        for (const Trace& t : s.traces) {
            if (t.layer != want) continue;
            const bool ea = want == Layer::Ea;
            const std::vector<float>& H = ea ? s.ea_height_km : s.profile_height_km;
            const std::vector<float>& F = ea ? s.ea_frequency_MHz : s.profile_frequency_MHz;
            if (H.size() < kProfileMinPoints) continue;
            LayerFit lf;
            lf.layer = want;
            const std::size_t n = std::min(t.frequency_MHz.size(), t.virtual_height_km.size());
            std::vector<float> measured(t.virtual_height_km.begin(), t.virtual_height_km.begin() + n);
            lf.predicted_km.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                lf.predicted_km.push_back(tracefit::virtual_height(H, F, t.frequency_MHz[i], field));
            lf.misfit = tracefit::misfit(measured, lf.predicted_km);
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
    r.poor = all.used > 0 && all.median_km > tracefit::kPoorFitKm;
    return r;
}

}  // namespace vorn::soundings
