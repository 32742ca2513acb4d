// The run's two settings, DHSTEP and QPTOL, read from their texts: one reader for the single-file
// command line, the batch form and the Python module, so that each refuses the same texts.
#pragma once
#include <string>

namespace vorn {

enum class RunSetting {
    DHSTEP,  // height step of the tabulated profile, km: 0 = no table, else 1..100
    QPTOL,   // tolerance of the quasi-parabolic fit, dimensionless: 0 = no fit, else 0.001..1
};

// Clamps the settings as the command line does: a value not above 0 becomes 0 (the feature is
// off), others are held to 1..100 km (DHSTEP) and 0.001..1 (QPTOL).
void clamp_run_settings(float& DHSTEP_km, float& QPTOL);

// Reads `text` as the command line reads a number (list-directed: "2", "2.5", "1e1", "5,"; a
// null value such as "," leaves 0) into `value`, clamped as above. Returns "" or the error,
// naming the setting as `shown` (e.g. "DHSTEP", "--dhstep", "dhstep"): a text that is no number,
// NaN or an infinity. A finite number too large for a float is clamped like any other.
std::string read_run_setting(RunSetting which, const std::string& shown, const std::string& text, float& value);

}  // namespace vorn
