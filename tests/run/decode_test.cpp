/*
 * Follows a sounding record from its preface text to the numbers the inversion works with.
 * decode_preface_style comes first and fills a Preface, which is then handed to decode_time and
 * decode_sounder_settings; each returns an empty string on success and otherwise the reason the
 * record is unusable. Characteristics and traces are then loaded into the global state behind
 * rs(), where frequencies become indices on a grid of step FQINCR. Further tests cover the
 * command-line settings and the "AA" preface, whose frequency step has to be worked out from the
 * traces. Because the state is global, cases reset or refill it before they set their own values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "run/decode.h"
#include "run/driver.h"
#include "state/runstate.h"
#include "fixtures/sounding.h"

using namespace vorn;

namespace {

// Blanks all 999 columns first, so nothing of an earlier preface survives behind a shorter text.
// The group count n is given separately from the text because the style decision depends on it.
void set_preface(const std::string& text, int n) {
    rs().SAOREC.PREFAC = std::string(999, ' ');
    rs().SAOREC.PREFAC.replace(0, text.size(), text);
    rs().SAOREC.IDFI(GROUP_PREFACE) = n;
}

// pos is a column counted from 1. As many characters are replaced as are written, so later columns
// stay in place.
void put(int pos, const std::string& s) { rs().SAOREC.PREFAC.replace(static_cast<std::size_t>(pos - 1), s.size(), s); }

}  // namespace

TEST(DecodeSettings, OldStyleCodes) {
    reset_run_state();
    // Reads as year 09, day 045, time 12:30:00.
    set_preface("09045123000", 60);
    put(35, "2");
    put(54, "1");
    put(55, "2");
    Preface p;
    ASSERT_EQ(decode_preface_style(p), "");
    EXPECT_EQ(p.PRESTY, 1);
    ASSERT_EQ(decode_time(p), "");
    EXPECT_EQ(rs().RUNPAR.IYR, 9);
    EXPECT_EQ(rs().RUNPAR.IDAY, 45);
    EXPECT_EQ(rs().RUNPAR.IHR, 12);
    EXPECT_EQ(rs().RUNPAR.MINU, 30);
    ASSERT_EQ(decode_sounder_settings(p), "");
    EXPECT_FLOAT_EQ(rs().RUNPAR.FQINCR, 0.05f);
    EXPECT_FLOAT_EQ(rs().RUNPAR.HGRID, 5.0f);
    EXPECT_FLOAT_EQ(rs().RUNPAR.BASEHT, 55.0f);
}

TEST(DecodeSettings, StyleFFFrequencyStep) {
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
        // This index counts from 0, so the step count sits in column 47 in the numbering that put
        // uses.
        rs().SAOREC.PREFAC[46] = c.m;
        put(56, "0080");
        put(60, "5");
        Preface p;
        ASSERT_EQ(decode_preface_style(p), "");
        EXPECT_EQ(p.PRESTY, 2);
        ASSERT_EQ(decode_sounder_settings(p), "") << c.step << c.m << c.second;
        EXPECT_FLOAT_EQ(rs().RUNPAR.FQINCR, c.want) << c.step << c.m << c.second;
        EXPECT_FLOAT_EQ(rs().RUNPAR.HGRID, 5.0f);
        // The first height, 80 km, lies one step above the base: 80 - 5 = 75. Height index 1 is
        // therefore the first height sounded.
        EXPECT_FLOAT_EQ(rs().RUNPAR.BASEHT, 75.0f);
    }
    // An unknown range-step code leaves no height step: the record is unusable.
    set_preface("FF2009045", 120);
    put(33, "0100");
    put(60, "7");
    Preface p;
    decode_preface_style(p);
    // RUNPAR still holds the height step of the last case, as there is no reset in between; the
    // unknown code has to be reported all the same.
    EXPECT_NE(decode_sounder_settings(p), "");
}

TEST(DecodeRecord, UnusableTimesAndStyles) {
    // One field is out of range in each text: day 0, day 367, hour 24, minute 60, second 60.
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
    rs().SAOREC.SCALED(CHAR_FOF2) = 5.02f;
    // Too large to be a critical frequency here: it is loaded as 9999, and F1 then counts as not
    // scaled.
    rs().SAOREC.SCALED(CHAR_FOF1) = 150.0f;
    rs().SAOREC.SCALED(CHAR_FOE) = 10.0f;
    rs().SAOREC.IDFI(GROUP_CHARACTERISTICS) = 31;
    rs().SAOREC.SCALED(CHAR_FOF2P) = 0.0f;
    rs().LAYPAR.ZHALF = 321.0f;  // left from an earlier sounding
    // A leftover that the record's own value, 0, must replace.
    rs().RUNPAR.FOF2P = 7.7f;
    load_flags_and_characteristics();
    EXPECT_FLOAT_EQ(rs().SNDINP.FOF1, 9999.0f);
    EXPECT_FLOAT_EQ(rs().RUNPAR.FOF2P, 0.0f);
    EXPECT_FLOAT_EQ(rs().LAYPAR.ZHALF, 0.0f);
    rs().RUNPAR.FQINCR = 0.05f;
    load_traces();
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_F1_SCALED), 0);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_SOURCE), 2);
    compute_frequency_indices();
    EXPECT_EQ(rs().SNDINP.IFOE, 9999);  // the limit 10 MHz is exclusive
    // 5.02 / 0.05 = 100.4, which gives grid index 100.
    EXPECT_EQ(rs().SNDINP.IFOM, 100);
    rs().SNDINP.FOE = 3.4f;
    // The indices are not kept in step with the frequencies, so a changed FOE needs a new call:
    // 3.4 / 0.05 = 68.
    compute_frequency_indices();
    EXPECT_EQ(rs().SNDINP.IFOE, 68);
}

TEST(DecodeRecord, TraceLoadingPlacesPointsBelowTheCriticalFrequency) {
    reset_run_state();
    refill_before_read();
    rs().RUNPAR.FQINCR = 0.05f;
    rs().RUNPAR.HGRID = 5.0f;
    rs().RUNPAR.BASEHT = 55.0f;
    rs().SNDINP.FOF2 = 5.02f;
    rs().SNDINP.FOF1 = 0.0f;
    // Only heights are given, so the points are placed backwards from foF2: index 100 takes the
    // last one, and the first of the three lands on 98.
    rs().SAOREC.IDFI(GROUP_OF2_HEIGHTS) = 3;
    rs().SAOREC.OF2VH(1) = 250.0f;
    rs().SAOREC.OF2VH(2) = 260.0f;
    rs().SAOREC.OF2VH(3) = 250.0f;
    load_traces();
    EXPECT_FLOAT_EQ(rs().TRCDAT.TRACEL(98, 2), 250.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.TRACEL(99, 2), 260.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.TRACEL(100, 2), 250.0f);
    // Height index of the 260 km point: (260 - 55) / 5 = 41.
    EXPECT_EQ(rs().TRCDAT.ITRCF(99, 2), 41);
    // FOF1 = 0 counts as scaled: the F2 minimum goes to MINHF(2), keeping the higher index.
    EXPECT_EQ(rs().SNDINP.MINHF(2), 100);
}

TEST(DecodeRecord, TracePointsOffTheGridAreDropped) {
    reset_run_state();
    refill_before_read();
    rs().RUNPAR.FQINCR = 0.005f;
    rs().RUNPAR.HGRID = 5.0f;
    rs().RUNPAR.BASEHT = 55.0f;
    rs().SNDINP.FOF2 = 12.0f;  // index 2400, above the 2048 grid lines
    rs().SNDINP.FOF1 = 9999.0f;
    rs().SAOREC.IDFI(GROUP_OF2_HEIGHTS) = 500;
    for (int i = 1; i <= 500; ++i) rs().SAOREC.OF2VH(i) = 200.0f + static_cast<float>(i);
    rs().SAOREC.IDFI(GROUP_OE_HEIGHTS) = 5;
    rs().SNDINP.FOE = 0.01f;  // E points would fall at K <= 0
    for (int i = 1; i <= 5; ++i) rs().SAOREC.OEVH(i) = 100.0f;
    load_traces();
    EXPECT_FLOAT_EQ(rs().TRCDAT.TRACEL(2048, 2), 200.0f + 500.0f - 352.0f);
    // foE is at index 0.01 / 0.005 = 2, so the five E points would take indices -2 to 2 and just
    // the last two are kept.
    EXPECT_FLOAT_EQ(rs().TRCDAT.TRACEL(2, 3), 100.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.TRACEL(1, 3), 100.0f);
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
        {{"a", "b", "nan", "0.01"}, "a", "b", 0, 0.01f, true},
        {{"a", "b", "1", "inf"}, "a", "b", 1, 0, true},
        {{"a", "b", "1+1", "2*0.01"}, "a", "b", 10, 0.01f, false},
        {{"a", "b", "1", "0.01", "c"}, "a", "b", 1, 0.01f, true},
        {{std::string(300, 'i'), std::string(300, 'o')}, "", "", 0, 0, false},
    };
    for (const Case& c : cases) {
        reset_run_state();
        std::string in, out;
        // Numbers are read by the rules of Fortran list input: "1+1" is 1 with exponent +1, hence
        // 10, and "2*0.01" is a repeat count before the value 0.01. Out-of-range numbers are
        // clamped without an error: a DHSTEP of 0.4 becomes 1, 250 becomes 100 and -3 becomes 0,
        // while QPTOL is held within 0.001 to 1.
        const std::string err = set_run_settings(c.args, in, out);
        EXPECT_EQ(!err.empty(), c.usage_error) << err;
        // The table leaves both names empty for this case, so they are compared with the arguments
        // themselves.
        if (c.args.size() == 2 && c.args[0].size() == 300) {
            EXPECT_EQ(in, c.args[0]);  // used whole, not cut at 256 characters
            EXPECT_EQ(out, c.args[1]);
            continue;
        }
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
        // Checked after a usage error too: the settings that could be read still apply, such as
        // QPTOL 0.01 beside a DHSTEP of "nan".
        EXPECT_FLOAT_EQ(rs().TABPRF.DHSTEP, c.dh);
        EXPECT_FLOAT_EQ(rs().QPSEG.QPTOL, c.qp);
    }
}

TEST(DecodeRecord, AbsentPrefaceShowsNothingOfTheLastRecord) {
    reset_run_state();
    set_preface("09045123000", 60);
    // Only the count changes; the text of the earlier record is still in PREFAC until
    // blank_stale_preface clears it, within reach of decode_time.
    rs().SAOREC.IDFI(GROUP_PREFACE) = 0;  // the next record has no group 3
    blank_stale_preface();
    Preface p;
    ASSERT_EQ(decode_preface_style(p), "");
    EXPECT_NE(decode_time(p), "");  // all blanks: no valid time
}

// The "AA" preface of other sounder systems: two letters, then YYYY DDD MM DD HH MM SS.
TEST(DecodeAAPreface, RecognisedOnlyWithAValidDate) {
    struct Case {
        const char* text;
        int length;           // group 3 count
        int year, doy, hour, minute, second;  // year 0: refused as an unknown style
    } cases[] = {
        {"AA20080200120070000", 19, 2008, 20, 7, 0, 0},
        {"BL20060030103000500", 19, 2006, 3, 0, 5, 0},
        {"aa20080200120070000", 19, 2008, 20, 7, 0, 0},
        {"AA20080200120070000 TRAILING TEXT", 33, 2008, 20, 7, 0, 0},
        {"AA20203660123123059", 19, 0, 0, 0, 0, 0},  // day 366 is not 23 January
        {"AA20203661231235959", 19, 2020, 366, 23, 59, 59},
        {"AA20200600229120000", 19, 2020, 60, 12, 0, 0},
        {"AA20190600229120000", 19, 0, 0, 0, 0, 0},  // no 29 February in 2019
        {"AA20080210120070000", 19, 0, 0, 0, 0, 0},  // day 21 is not 20 January
        {"AA20080200120240000", 19, 0, 0, 0, 0, 0},  // hour 24
        {"AA20080200120076000", 19, 0, 0, 0, 0, 0},  // minute 60
        {"AA20080200120070060", 19, 0, 0, 0, 0, 0},  // second 60
        {"AA20081320120070000", 19, 0, 0, 0, 0, 0},  // month 13 (and day 132)
        {"AA09990200120070000", 19, 0, 0, 0, 0, 0},  // a year before 1000
        {"AA2008020012007000", 18, 0, 0, 0, 0, 0},   // one digit short
        {"AA200802001200700x0", 19, 0, 0, 0, 0, 0},
        {"A120080200120070000", 19, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reset_run_state();
        set_preface(c.text, c.length);
        Preface p;
        const std::string why = decode_preface_style(p);
        if (c.year == 0) {
            // A bad date or time is refused here, at the style step, whereas the old style passes
            // it on to decode_time. Day of year and calendar date must agree: 060 with 0229 holds
            // in 2020, since 31 + 29 = 60.
            EXPECT_NE(why.find("unknown style"), std::string::npos) << why;
            continue;
        }
        ASSERT_EQ(why, "");
        EXPECT_EQ(p.PRESTY, PRESTY_AA);
        ASSERT_EQ(decode_time(p), "");
        EXPECT_EQ(rs().RUNPAR.IYR, c.year);
        EXPECT_EQ(rs().RUNPAR.IDAY, c.doy);
        EXPECT_EQ(rs().RUNPAR.IHR, c.hour);
        EXPECT_EQ(rs().RUNPAR.MINU, c.minute);
        EXPECT_EQ(rs().RUNPAR.ISEC, c.second);
    }
    // A preface of 77 characters or more is never of this style.
    reset_run_state();
    set_preface("AA20080200120070000", 77);
    Preface p;
    // The same text is accepted with a count of 19, so the count alone decides.
    EXPECT_NE(decode_preface_style(p), "");
}

// The frequency step comes from the O traces (the fixture: F2 4.55..6.00 and E 2.55..3.00 MHz,
// 0.05 MHz apart, ending at foF2 6.0 and foE 3.0); the range step 10 km, BASEHT 0.
TEST(DecodeAAPreface, SoundersSettingsFromTheTraces) {
    struct Case {
        const char* name;
        void (*change)();
        float FQINCR;        // MHz, when decoded
        const char* error;   // part of the reason, "" when decoded
    } cases[] = {
        {"the fixture's traces", [] {}, 0.05f, ""},
        {"0.1 MHz apart",
         [] {
             // The last point is 3.0 + 0.1 * 30 = 6.0 MHz, still at foF2. The E trace has to
             // change along with it, because traces with different steps are refused.
             for (int i = 1; i <= 30; ++i) rs().SAOREC.OF2FRQ(i) = 3.0f + 0.1f * static_cast<float>(i);
             for (int i = 1; i <= 10; ++i) rs().SAOREC.OEFRQ(i) = 2.0f + 0.1f * static_cast<float>(i);
         },
         0.1f, ""},
        {"no trace at all",
         [] {
             // Groups 7 and 17 must be emptied too: with just 11 and 21 at zero, as in the last
             // case, the record is refused for having points without frequencies.
             for (int g : {7, 11, 17, 21}) rs().SAOREC.IDFI(g) = 0;
         },
         0.005f, ""},
        {"F2 without frequencies, E with them", [] { rs().SAOREC.IDFI(11) = 0; }, 0.05f, ""},
        {"frequencies written to 0.001 MHz", [] { rs().SAOREC.OF2FRQ(7) += 0.001f; }, 0.05f, ""},
        {"uneven F2 frequencies", [] { rs().SAOREC.OF2FRQ(10) += 0.02f; }, 0, "group 11 (F2 trace) are not evenly spaced"},
        {"steps of the traces differ",
         [] {
             // The E trace still ends at 3.0 MHz, its foE, so the only thing wrong is its step of
             // 0.1 against 0.05 for F2.
             for (int i = 1; i <= 10; ++i) rs().SAOREC.OEFRQ(i) = 2.0f + 0.1f * static_cast<float>(i);
         },
         0, "frequency steps differ (group 21)"},
        {"F2 trace ends below foF2", [] { rs().SAOREC.SCALED(CHAR_FOF2) = 6.5f; }, 0,
         "the F2 trace (group 11) ends at 6.000 MHz, not at foF2 6.500 MHz"},
        {"step above 0.2 MHz",
         [] {
             // Starting from -3.0 keeps the spacing even and the end at 6.0 MHz, so the step of
             // 0.3 MHz is the one thing left to refuse.
             for (int i = 1; i <= 30; ++i) rs().SAOREC.OF2FRQ(i) = -3.0f + 0.3f * static_cast<float>(i);
         },
         0, "is not one of 0.005 to 0.2 MHz"},
        {"no frequencies anywhere",
         [] {
             rs().SAOREC.IDFI(11) = 0;
             rs().SAOREC.IDFI(21) = 0;
         },
         0, "a trace of several points has no frequencies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::Sounding s;
        s.preface = "AA20080200120070000";
        fixture::fill(s);
        // Must follow fill, which sets up the complete record that each change then alters in one
        // respect.
        c.change();
        const std::string why = decode_record();
        if (*c.error != '\0') {
            // rfind with position 0 matches at the start only, so the reason has to open with
            // these words.
            EXPECT_EQ(why.rfind("sounder settings: the \"AA\" preface gives no frequency step, and ", 0), 0u) << why;
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
            // The detailed reason is reduced to a general kind that does not vary with the
            // frequencies quoted in it.
            EXPECT_EQ(unusable_kind(why), "undecodable sounder settings");
            continue;
        }
        ASSERT_EQ(why, "");
        EXPECT_FLOAT_EQ(rs().RUNPAR.FQINCR, c.FQINCR);
        EXPECT_FLOAT_EQ(rs().RUNPAR.HGRID, 10.0f);
        EXPECT_FLOAT_EQ(rs().RUNPAR.BASEHT, 0.0f);
        // Written as an "FF" preface that decodes to the same time and settings.
        aa_preface_to_ff();
        // 77 is the smallest count at which a preface is no longer considered for the "AA" style.
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_PREFACE), 77);
        EXPECT_EQ(rs().SAOREC.PREFAC.substr(0, 19), "FF20080200120070000");
        const float step = rs().RUNPAR.FQINCR;
        // Cleared so that the values checked below can only come from decoding the rewritten
        // preface, not from the first pass.
        rs().RUNPAR.FQINCR = rs().RUNPAR.HGRID = rs().RUNPAR.BASEHT = rs().RUNPAR.IDAY = rs().RUNPAR.IHR = 0;
        ASSERT_EQ(decode_record(), "");
        EXPECT_FLOAT_EQ(rs().RUNPAR.FQINCR, step);
        EXPECT_FLOAT_EQ(rs().RUNPAR.HGRID, 10.0f);
        EXPECT_FLOAT_EQ(rs().RUNPAR.BASEHT, 0.0f);
        EXPECT_EQ(rs().RUNPAR.IDAY, 20);
        EXPECT_EQ(rs().RUNPAR.IHR, 7);
    }
}
