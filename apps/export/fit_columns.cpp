// The trace fit of the soundings an export writes.
#include "export/export_out.h"

namespace vorn::exporter {

using soundings::TraceFit;

std::vector<TraceFit> trace_fits(const std::vector<soundings::Sounding>& s) {
    std::vector<TraceFit> f;
    f.reserve(s.size());
    for (const auto& x : s) f.push_back(soundings::trace_fit(x));
    return f;
}

}  // namespace vorn::exporter
