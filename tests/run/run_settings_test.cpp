#include <gtest/gtest.h>

#include <string>

#include "run/run_settings.h"

using namespace vorn;

// The one reader of DHSTEP and QPTOL (single-file command line, batch options, Python arguments).
TEST(RunSettings, NumbersAreClampedAndOtherTextsRefused) {
    struct Case {
        RunSetting which;
        const char* text;
        float value;       // after clamping; 0 for an error
        const char* error;  // part of the error, "" when the text is accepted
    } cases[] = {
        {RunSetting::DHSTEP, "5", 5.0f, ""},
        {RunSetting::DHSTEP, "0.4", 1.0f, ""},
        {RunSetting::DHSTEP, "250", 100.0f, ""},
        {RunSetting::DHSTEP, "-3", 0.0f, ""},
        {RunSetting::DHSTEP, "0", 0.0f, ""},
        {RunSetting::DHSTEP, "1e1", 10.0f, ""},
        {RunSetting::DHSTEP, "1e40", 100.0f, ""},  // finite, beyond a float: clamped
        {RunSetting::DHSTEP, "-1e40", 0.0f, ""},
        {RunSetting::DHSTEP, "2.5,", 2.5f, ""},
        {RunSetting::DHSTEP, ",", 0.0f, ""},  // a null value leaves 0, as a list read does
        {RunSetting::QPTOL, "0.0001", 0.001f, ""},
        {RunSetting::QPTOL, "5", 1.0f, ""},
        {RunSetting::QPTOL, "0.01", 0.01f, ""},
        {RunSetting::DHSTEP, "abc", 0.0f, "'abc' is not a number (0 = no table"},
        {RunSetting::DHSTEP, "", 0.0f, "'' is not a number"},
        {RunSetting::DHSTEP, "nan", 0.0f, "'nan' is not a finite number"},
        {RunSetting::DHSTEP, "inf", 0.0f, "'inf' is not a finite number"},
        {RunSetting::DHSTEP, "-Infinity", 0.0f, "'-Infinity' is not a finite number"},
        {RunSetting::QPTOL, "NaN", 0.0f, "'NaN' is not a finite number (0 = no fit"},
        {RunSetting::QPTOL, "x\x1b[2J", 0.0f, "'x\\x1b[2J' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float v = -1.0f;
        const std::string err = read_run_setting(c.which, "--name", c.text, v);
        EXPECT_FLOAT_EQ(v, c.value);
        if (*c.error == '\0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind("--name ", 0), 0u) << err;
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        }
    }
}
