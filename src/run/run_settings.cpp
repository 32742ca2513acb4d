/*
 * Turns the text of a setting into a number and holds it to the range of that setting. Both public
 * functions go through clamp_one, so values given as numbers and as text end up under the same
 * limits.
 */
#include "run/run_settings.h"

#include <cfloat>
#include <cmath>

#include "common/show_bytes.h"
#include "sao/fixedcol.h"

namespace vorn {

namespace {

float clamp_one(RunSetting which, float v) {
    const float lo = which == RunSetting::DHSTEP ? 1.0f : 0.001f;
    const float hi = which == RunSetting::DHSTEP ? 100.0f : 1.0f;
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(v > 0.0f)) return 0.0f;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

}  // namespace

void clamp_run_settings(float& DHSTEP_km, float& QPTOL) {
    DHSTEP_km = clamp_one(RunSetting::DHSTEP, DHSTEP_km);
    QPTOL = clamp_one(RunSetting::QPTOL, QPTOL);
}

std::string read_run_setting(RunSetting which, const std::string& shown, const std::string& text, float& value) {
    const char* meaning = which == RunSetting::DHSTEP ? "0 = no table, else a height step of 1 to 100 km"
                                                      : "0 = no fit, else a tolerance of 0.001 to 1";
    value = 0.0f;
    float v = 0.0f;
    double wide = 0.0;
    std::string err;
    // Read as float and as double: the double tells a number merely too large for a float from a
    // true infinity. 1e39 becomes FLT_MAX and is then clamped to 100 for DHSTEP, while -1e39 gives
    // 0.
    const bool ok = fixedcol::read_list_number(text, v, err) == fixedcol::ListStatus::Ok &&
                    fixedcol::read_list_number(text, wide, err) == fixedcol::ListStatus::Ok;
    if (!ok) return shown + " '" + show_bytes(text) + "' is not a number (" + meaning + ")";
    if (!std::isfinite(wide)) return shown + " '" + show_bytes(text) + "' is not a finite number (" + meaning + ")";
    // A finite number beyond the range of a float is the largest one of its sign.
    if (std::isinf(v)) v = std::copysign(FLT_MAX, v);
    value = clamp_one(which, v);
    return {};
}

}  // namespace vorn
