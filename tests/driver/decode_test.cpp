/*
 * Exercises the decoding of one sounding record and the command-line settings. A test builds the
 * record in the shared run state, calls the decoders and then checks what they left there. The
 * preface style is decoded first, because its result is passed on to the time and sounder
 * decoders; the frequency step must be set before traces are placed or indices computed. The
 * preface decoders and the settings parser return an empty string on success and a message
 * otherwise. Since the state is shared, tests reset it before building a new record.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "driver/decode.h"
#include "driver/driver.h"
#include "driver/runstate.h"

using namespace vorn;

namespace {

// Blanks the whole preface before laying the text over its start, so fields a test does not fill
// read as spaces rather than as leftovers. The count n goes to IDFI(3), the length of the preface
// group, and is independent of the length of the text.
void set_preface(const std::string& text, int n) {
    SAOREC.PREFAC = std::string(999, ' ');
    SAOREC.PREFAC.replace(0, text.size(), text);
    SAOREC.IDFI(3) = n;
}

// Positions count from 1, as in the record format. Exactly as many characters are replaced as are
// written, so the fields behind keep their columns.
void put(int pos, const std::string& s) { SAOREC.PREFAC.replace(static_cast<std::size_t>(pos - 1), s.size(), s); }

}  // namespace

TEST(DecodeSettings, OldStyleCodes) {
    reset_run_state();
    // Reads as year 09, day 045, 12:30:00.
    set_preface("09045123000", 60);
    // In this style the settings are one-character codes; the three set here yield the 0.05 MHz
    // step, 5 km grid and 55 km base checked below.
    put(35, "2");
    put(54, "1");
    put(55, "2");
    Preface p;
    ASSERT_EQ(decode_preface_style(p), "");
    EXPECT_EQ(p.PRESTY, 1);
    ASSERT_EQ(decode_time(p), "");
    EXPECT_EQ(RUNPAR.IYR, 9);
    EXPECT_EQ(RUNPAR.IDAY, 45);
    EXPECT_EQ(RUNPAR.IHR, 12);
    EXPECT_EQ(RUNPAR.MINU, 30);
    ASSERT_EQ(decode_sounder_settings(p), "");
    EXPECT_FLOAT_EQ(RUNPAR.FQINCR, 0.05f);
    EXPECT_FLOAT_EQ(RUNPAR.HGRID, 5.0f);
    EXPECT_FLOAT_EQ(RUNPAR.BASEHT, 55.0f);
}

TEST(DecodeSettings, StyleFFFrequencyStep) {
    // Steps are text in kHz and the expected result is in MHz: "0100" is 0.1.
    struct Case {
        const char* step;
        char m;
        const char* second;
        float want;
    } cases[] = {
        {"0100", '1', "0000", 0.1f},
        {"0100", '2', "0000", 0.05f},   // no second step: divided by the count
        {"0100", '2', "0050", 0.05f},   // a real second step replaces it
        {"0100", '2', "0005", 0.1f},    // a 5-kHz offset keeps the step
        {"0025", '3', "0000", 0.008f},  // 0.025/3 rounded to 0.001
    };
    for (const Case& c : cases) {
        reset_run_state();
        set_preface("FF2009045", 120);
        put(14, "123000");
        put(33, c.step);
        put(42, c.second);
        // Direct indexing counts from 0, so this is column 47 in the numbering used by put.
        SAOREC.PREFAC[46] = c.m;
        put(56, "0080");
        put(60, "5");
        Preface p;
        ASSERT_EQ(decode_preface_style(p), "");
        EXPECT_EQ(p.PRESTY, 2);
        ASSERT_EQ(decode_sounder_settings(p), "") << c.step << c.m << c.second;
        EXPECT_FLOAT_EQ(RUNPAR.FQINCR, c.want) << c.step << c.m << c.second;
        EXPECT_FLOAT_EQ(RUNPAR.HGRID, 5.0f);
        // The start height of 80 km less one 5 km step.
        EXPECT_FLOAT_EQ(RUNPAR.BASEHT, 75.0f);
    }
    // An unknown range-step code leaves no height step: the record is unusable.
    set_preface("FF2009045", 120);
    put(33, "0100");
    put(60, "7");
    Preface p;
    decode_preface_style(p);
    // The state is not reset after the loop, so HGRID still holds 5 km from the last case; the
    // error shows that this old step does not stand in for the unknown code.
    EXPECT_NE(decode_sounder_settings(p), "");
}

TEST(DecodeRecord, UnusableTimesAndStyles) {
    // Each text spoils one field: day 0, day 367, hour 24, minute 60, second 60.
    for (const char* t : {"09000120000", "09367120000", "09045240000", "09045126000", "09045123060"}) {
        reset_run_state();
        set_preface(t, 60);
        Preface p;
        decode_preface_style(p);
        EXPECT_NE(decode_time(p), "") << t;
    }
    reset_run_state();
    set_preface("AA2009045", 80);
    Preface p;
    EXPECT_NE(decode_preface_style(p), "");
    EXPECT_EQ(p.PRESTY, 0);
}

TEST(DecodeRecord, CharacteristicsAndIndices) {
    reset_run_state();
    refill_before_read();
    SAOREC.SCALED(1) = 5.02f;
    // Too high for a critical frequency: FOF1 must come out as 9999, the mark for a value not
    // scaled.
    SAOREC.SCALED(2) = 150.0f;
    SAOREC.SCALED(9) = 10.0f;
    SAOREC.IDFI(4) = 31;
    SAOREC.SCALED(35) = 0.0f;
    LAYPAR.ZHALF = 321.0f;  // left from an earlier sounding
    // Together with ZHALF above, a value that must be cleared to 0, not carried over into this
    // record.
    RUNPAR.FOF2P = 7.7f;
    load_flags_and_characteristics();
    EXPECT_FLOAT_EQ(SNDINP.FOF1, 9999.0f);
    EXPECT_FLOAT_EQ(RUNPAR.FOF2P, 0.0f);
    EXPECT_FLOAT_EQ(LAYPAR.ZHALF, 0.0f);
    RUNPAR.FQINCR = 0.05f;
    load_traces();
    EXPECT_EQ(SNDINP.IQUALE(4), 0);
    EXPECT_EQ(SNDINP.IQUALE(1), 2);
    compute_frequency_indices();
    EXPECT_EQ(SNDINP.IFOE, 9999);  // the limit 10 MHz is exclusive
    // 5.02 / 0.05 = 100.4, which gives index 100.
    EXPECT_EQ(SNDINP.IFOM, 100);
    SNDINP.FOE = 3.4f;
    compute_frequency_indices();
    EXPECT_EQ(SNDINP.IFOE, 68);
}

TEST(DecodeRecord, TraceLoadingPlacesPointsBelowTheCriticalFrequency) {
    reset_run_state();
    refill_before_read();
    RUNPAR.FQINCR = 0.05f;
    RUNPAR.HGRID = 5.0f;
    RUNPAR.BASEHT = 55.0f;
    SNDINP.FOF2 = 5.02f;
    SNDINP.FOF1 = 0.0f;
    SAOREC.IDFI(7) = 3;
    SAOREC.OF2VH(1) = 250.0f;
    SAOREC.OF2VH(2) = 260.0f;
    SAOREC.OF2VH(3) = 250.0f;
    load_traces();
    EXPECT_FLOAT_EQ(TRCDAT.TRACEL(98, 2), 250.0f);
    EXPECT_FLOAT_EQ(TRCDAT.TRACEL(99, 2), 260.0f);
    EXPECT_FLOAT_EQ(TRCDAT.TRACEL(100, 2), 250.0f);
    // Height as a grid index: (260 - 55) / 5 = 41.
    EXPECT_EQ(TRCDAT.ITRCF(99, 2), 41);
    // FOF1 = 0 counts as scaled: the F2 minimum goes to MINHF(2), keeping the higher index.
    EXPECT_EQ(SNDINP.MINHF(2), 100);
}

TEST(DecodeRecord, TracePointsOffTheGridAreDropped) {
    reset_run_state();
    refill_before_read();
    RUNPAR.FQINCR = 0.005f;
    RUNPAR.HGRID = 5.0f;
    RUNPAR.BASEHT = 55.0f;
    SNDINP.FOF2 = 12.0f;  // index 2400, above the 2048 grid lines
    SNDINP.FOF1 = 9999.0f;
    SAOREC.IDFI(7) = 500;
    for (int i = 1; i <= 500; ++i) SAOREC.OF2VH(i) = 200.0f + static_cast<float>(i);
    SAOREC.IDFI(17) = 5;
    SNDINP.FOE = 0.01f;  // E points would fall at K <= 0
    for (int i = 1; i <= 5; ++i) SAOREC.OEVH(i) = 100.0f;
    load_traces();
    // The top 352 points (2400 - 2048) are dropped, so the last line holds point 148, at 348 km.
    EXPECT_FLOAT_EQ(TRCDAT.TRACEL(2048, 2), 200.0f + 500.0f - 352.0f);
    // FOE is at index 0.01 / 0.005 = 2, so the five E points would take lines -2 to 2 and only the
    // last two remain.
    EXPECT_FLOAT_EQ(TRCDAT.TRACEL(2, 3), 100.0f);
    EXPECT_FLOAT_EQ(TRCDAT.TRACEL(1, 3), 100.0f);
}

TEST(CommandLine, DefaultsAndClamping) {
    struct Case {
        std::vector<std::string> args;
        const char* in;
        const char* out;
        float dh, qp;
        bool usage_error;  // not a number, or more than four arguments
    } cases[] = {
        {{}, "INSAO.SAO", "OUTSAO.SAO", 0, 0, false},
        {{"a.sao"}, "a.sao", "NONE", 0, 0, false},
        {{"a", "b", "0.4", "0.0001"}, "a", "b", 1, 0.001f, false},
        {{"a", "b", "250", "5"}, "a", "b", 100, 1, false},
        {{"a", "b", "-3", "x"}, "a", "b", 0, 0, true},
        {{"a", "b", "1+1", "2*0.01"}, "a", "b", 10, 0.01f, false},
        {{"a", "b", "1", "0.01", "c"}, "a", "b", 1, 0.01f, true},
        {{std::string(300, 'i'), std::string(300, 'o')}, "", "", 0, 0, false},
    };
    for (const Case& c : cases) {
        reset_run_state();
        std::string in, out;
        const std::string err = set_run_settings(c.args, in, out);
        EXPECT_EQ(!err.empty(), c.usage_error) << err;
        // Recognises the long-name case by its size and skips the comparisons below, as its table
        // entry leaves the expected names empty.
        if (c.args.size() == 2 && c.args[0].size() == 300) {
            EXPECT_EQ(in, c.args[0]);  // used whole, not cut at 256 characters
            EXPECT_EQ(out, c.args[1]);
            continue;
        }
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_FLOAT_EQ(TABPRF.DHSTEP, c.dh);
        EXPECT_FLOAT_EQ(QPSEG.QPTOL, c.qp);
    }
}

TEST(DecodeRecord, AbsentPrefaceShowsNothingOfTheLastRecord) {
    reset_run_state();
    set_preface("09045123000", 60);
    SAOREC.IDFI(3) = 0;  // the next record has no group 3
    // Must run before decoding: the preface text still holds the valid 12:30 time of the earlier
    // record, which would otherwise be accepted for this one.
    blank_stale_preface();
    Preface p;
    // A blank preface passes the style check, so the missing group shows up only when the time is
    // decoded.
    ASSERT_EQ(decode_preface_style(p), "");
    EXPECT_NE(decode_time(p), "");  // all blanks: no valid time
}
