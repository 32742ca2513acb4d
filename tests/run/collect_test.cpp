/*
 * Checks the version stamp written into a fixed 120-character text, and collect_results, which
 * turns the state of a finished inversion into the output record. The state is global behind rs(),
 * so the Collect tests start with reset_run_state, set just the inputs they depend on, call
 * collect_results and read the outcome from SAOREC.
 */
#include <gtest/gtest.h>

#include "run/collect.h"
#include "state/runstate.h"

using namespace vorn;

namespace {
// The blank count is unsigned: a text longer than 120 characters would wrap it to a huge number
// and make the string constructor throw.
std::string padded(const std::string& s) { return s + std::string(120 - s.size(), ' '); }
}  // namespace

TEST(VersionStamp, Cases) {
    std::string t = padded("ABCDEFGHIJ");
    stamp_version(t, "4.33");
    EXPECT_EQ(t.substr(0, 19), "ABCDEFGHIJ, VR 4.33");
    std::string again = t;
    // Stamping a text that already ends in a stamp replaces the number instead of adding a second
    // stamp.
    stamp_version(again, "4.34");
    EXPECT_EQ(again.substr(0, 19), "ABCDEFGHIJ, VR 4.34");
    std::string blank(120, ' ');
    stamp_version(blank, "4.33");
    EXPECT_EQ(blank.substr(0, 8), "VR 4.33 ");
    std::string full(120, 'x');
    stamp_version(full, "4.33");
    EXPECT_EQ(full.substr(0, 8), "VR 4.33x");
    std::string late(112, 'y');  // trailing blanks start at column 113
    late = padded(late);
    stamp_version(late, "4.33");
    // Columns 113 to 120 leave eight places, one too few for the nine of ", VR 4.33", and the
    // stamp stands there without its comma.
    EXPECT_EQ(late.substr(112, 7), "VR 4.33");
    EXPECT_EQ(late.size(), 120u);
}

TEST(Collect, VersionOneEditFlagsMoveToGroup56) {
    reset_run_state();
    rs().SAOREC.IDFI(IDFI_VERSION) = 1;
    for (int k = 1; k <= 5; ++k) rs().SAOREC.EDFLAG(49 + k) = k;
    rs().SAOREC.IDFI(GROUP_PROFILE_EDIT_FLAGS) = 0;
    rs().SAOREC.IDFI(GROUP_CHARACTERISTICS) = 31;
    rs().RUNPAR.FQINCR = 0.05f;
    collect_results();
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(rs().SAOREC.EDFLAG(49 + k), 0);
    EXPECT_EQ(rs().SAOREC.PEFLAG(1), 1);
    EXPECT_EQ(rs().SAOREC.PEFLAG(3), 3);
    // EDFLAG(53) held 4, yet position 4 ends at 5; the other positions checked keep the value they
    // had in EDFLAG.
    EXPECT_EQ(rs().SAOREC.PEFLAG(4), 5);
    EXPECT_EQ(rs().SAOREC.PEFLAG(5), 5);
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_PROFILE_EDIT_FLAGS), 120);
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_CHARACTERISTICS), 43);
}

TEST(Collect, FailedInversionClearsProfileResults) {
    reset_run_state();
    rs().RUNPAR.FQINCR = 0.05f;
    rs().SNDINP.FOF2OUT = 5.0f;
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 12;
    rs().SNDINP.IQUALE(IQUALE_E_SOURCE) = 1;
    rs().LAYPAR.ZMF2 = 300.0f;
    rs().SAOREC.IDFI(IDFI_VERSION) = 5;
    rs().SAOREC.PEFLAG(4) = 9;
    rs().SAOREC.IDFI(GROUP_PROFILE_EDIT_FLAGS) = 120;
    rs().SEQCTL.ECHAP = 1;
    collect_results();
    // 9999 stands for no value; ZMF2 still holds 300 at this point.
    for (int k : {32, 33, 34, 37, 38, 39, 40, 41, 42, 43}) EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(k), 9999.0f) << k;
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_F2_COEFFICIENTS), 0);
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_F1_COEFFICIENTS), 0);
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_E_COEFFICIENTS), 7);  // E trace present and status not 7
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_VALLEY), 0);
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_EA_DESCRIPTION), 0);
    EXPECT_EQ(rs().SAOREC.PEFLAG(4), 9);  // one column: saturates
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_ANALYSIS_FLAGS), 20);
    EXPECT_EQ(rs().SAOREC.IAFLAG(2), 12);
}

TEST(Collect, ECoefficientGroupCarriesTheETop) {
    reset_run_state();
    rs().RUNPAR.FQINCR = 0.05f;
    rs().SNDINP.IQUALE(IQUALE_E_SOURCE) = 1;
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 11;  // F1 fit failed: the hand-off reports no F1 start
    rs().SEQCTL.ECHAP = 1;
    rs().LAYPAR.FBND(1) = 0.2f;
    rs().LAYPAR.FSTF2 = 4.1f;
    rs().LAYPAR.FSTF1 = 0.0f;
    rs().LAYPAR.FTOPE = 3.21f;
    collect_results();
    ASSERT_EQ(rs().SAOREC.IDFI(GROUP_E_COEFFICIENTS), 7);
    // FSTF2, FSTF1 and FTOPE hold different values, so 3.21 can only have come from FTOPE.
    EXPECT_FLOAT_EQ(rs().SAOREC.ETHC(2), 3.21f);

    // No E layer fitted although the record had an E trace: no coefficient group.
    reset_run_state();
    rs().RUNPAR.FQINCR = 0.05f;
    rs().SNDINP.IQUALE(IQUALE_E_SOURCE) = 1;
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 0;
    collect_results();
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_E_COEFFICIENTS), 0);
}
