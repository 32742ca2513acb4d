// SAO reader and writer: the shipped samples, round trips of version 0, 1 and 5 records,
// damaged and truncated input, and the writer's cleaning and derived groups.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/runstate.h"
#include "sao/fixedcol.h"
#include "sao/layout.h"
#include "sao/reader.h"
#include "sao/writer.h"

using namespace vorn;
namespace fc = vorn::fixedcol;

namespace {

std::string data_dir() {
    const char* d = std::getenv("VORN_DATA");
    std::string s = d ? d : VORN_TEST_DATA;
    size_t colon = s.find(':');
    return colon == std::string::npos ? s : s.substr(0, colon);
}

// Index lines for the given counts (all others 0) and format version.
std::string idx(const std::map<int, int>& counts, int version) {
    int v[81] = {};
    for (auto& [g, n] : counts) v[g] = n;
    v[80] = version;
    std::string s;
    for (int l = 0; l < 2; ++l) {
        for (int k = 1; k <= 40; ++k) s += fc::write_int(v[40 * l + k], 3);
        s += '\n';
    }
    return s;
}

// Fields joined `per` to a line.
std::string lines(const std::vector<std::string>& fields, int per) {
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i) {
        s += fields[i];
        if ((i + 1) % per == 0 || i + 1 == fields.size()) s += '\n';
    }
    return s;
}
std::string fs(const std::vector<double>& v, int per, int w, int d) {
    std::vector<std::string> f;
    for (double x : v) f.push_back(fc::write_f(x, w, d));
    return lines(f, per);
}
std::string es(const std::vector<double>& v, int per, int w, int d, int e) {
    std::vector<std::string> f;
    for (double x : v) f.push_back(fc::write_e(x, w, d, e));
    return lines(f, per);
}
std::string is(const std::vector<int>& v, int per, int w) {
    std::vector<std::string> f;
    for (int x : v) f.push_back(fc::write_int(x, w));
    return lines(f, per);
}
std::string text120(const std::string& t) {
    std::string s = t;
    s.resize(120, ' ');
    return s + "\n";
}
std::vector<int> ramp_int(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
}
std::vector<double> ramp(int n, double a, double step) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(a + step * i);
    return v;
}

struct Outcome {
    int16_t ISTAT = -5;
    int32_t IOSREC = 77, GOTREC = 0;
};
Outcome read_one(SaoInput& in) {
    Outcome o;
    READSAO(o.IOSREC, in, o.GOTREC, o.ISTAT);
    return o;
}

// Every group of the record buffers with a count above 0, element by element, as text.
std::map<int, std::string> snapshot() {
    Saorec& R = rs().SAOREC;
    std::map<int, std::string> m;
    std::ostringstream ix;
    for (int g = 1; g <= 80; ++g) ix << R.IDFI(g) << ' ';
    m[0] = ix.str();
    const int32_t version = R.IDFI(IDFI_VERSION);
    for (int g = 1; g <= 60; ++g) {
        const long n = R.IDFI(g);
        if (n <= 0) continue;
        std::ostringstream o;
        o.precision(17);
        const sao::GroupDesc d = sao::group_desc(g, version);
        for (long i = 1; i <= n; ++i) {
            switch (d.elem) {
                case sao::Elem::Int: o << (*sao::int_buffer(R, g))(i) << ' '; break;
                case sao::Elem::Real:
                case sao::Elem::Height:
                    if (g == 51) { o << rs().TABPRF.TABHGT(i) << ' '; }
                    else if (g == 52) o << rs().TABPRF.TABFRQ(i) << ' ';
                    else if (g == 58) o << R.EATHGT(i) << ' ';
                    else if (g == 59) o << R.EATFRQ(i) << ' ';
                    else o << sao::real_view(R, g)(i) << ' ';
                    break;
                case sao::Elem::Double: o << R.QPBUF(i) << ' '; break;
                case sao::Elem::Chars: o << (*sao::chars_buffer(R, g))[static_cast<size_t>(i - 1)]; break;
                case sao::Elem::Text: o << '[' << R.SYSTXT(i) << ']'; break;
                case sao::Elem::Discard: break;
            }
        }
        m[g] = o.str();
    }
    return m;
}

// Read the only record of `text`, write it as version 5, read that back: the group contents
// agree, and writing again gives the same text. Returns the version-5 text.
std::string round_trip(const std::string& text) {
    SaoInput in;
    in.open_text(text);
    Outcome o = read_one(in);
    EXPECT_EQ(o.ISTAT, 0);
    EXPECT_EQ(o.GOTREC, 1);
    rs().SAOREC.IDFI(IDFI_VERSION) = 5;
    SaoOutput out;
    out.open_memory();
    std::string err;
    EXPECT_TRUE(WRITSAO(out, &err)) << err;
    auto before = snapshot();

    reset_run_state();
    SaoInput back;
    back.open_text(out.text());
    o = read_one(back);
    EXPECT_EQ(o.ISTAT, 0);
    EXPECT_EQ(o.GOTREC, 1);
    EXPECT_EQ(read_one(back).IOSREC, -1);  // nothing left over
    auto after = snapshot();
    EXPECT_EQ(before, after);
    SaoOutput again;
    again.open_memory();
    EXPECT_TRUE(WRITSAO(again));
    EXPECT_EQ(again.text(), out.text());
    return out.text();
}

const char* kPrefaceFE = "FE20030810322131505030811315051132000001000060C310401121120908415132400212290";

// A version-5 record carrying every kind of group, with counts above the layout's capacities
// (450 F2 heights, 60 characteristics) and three system-text lines.
std::string full_v5_record() {
    std::map<int, int> c = {{1, 5},  {2, 3},  {3, 77}, {4, 60}, {5, 20},  {6, 8},   {7, 450},
                            {8, 3},  {9, 450}, {10, 450}, {11, 450}, {37, 10}, {40, 13}, {41, 120},
                            {42, 2}, {47, 4}, {50, 4}, {51, 16}, {52, 16}, {53, 16}, {54, 4},
                            {55, 4}, {56, 120}, {57, 7}, {58, 3}, {59, 3}, {60, 3}, {70, 2}};
    std::string s = idx(c, 5);
    s += fs({1.1, -22.0, -7.95, 345.6, 44.0}, 16, 7, 3);
    s += text120("STATION XX000 SCALED SOUNDING") + text120("OPERATOR LINE TWO") + text120("THIRD LINE");
    s += std::string(kPrefaceFE) + "\n";
    s += fs(ramp(60, 1.5, 0.25), 15, 8, 3);
    s += is(ramp_int(20), 60, 2);
    s += fs(ramp(8, -10.938, 3.125), 16, 7, 3);
    s += fs(ramp(450, 100.0, 0.5), 15, 8, 3);
    s += fs({300, 301, 302}, 15, 8, 3);
    s += is(std::vector<int>(450, 78), 40, 3);
    s += is(std::vector<int>(450, 3), 120, 1);
    s += fs(ramp(450, 1.0, 0.025), 15, 8, 3);
    s += es({2.1, 9.3, 254.25, 0.0125, -12.5, 3.25, -1.5, 0.0, 1e-4, 220.0}, 10, 11, 6, 1);
    s += es({6470.5, 6580.25, 1.5e9, -2.5e5, 12.125, 0.015, 6580.25, 6700.0, 2e9, -3e5, 14.0, 0.01, 6370.0},
            6, 20, 12, 0);
    s += is(std::vector<int>(120, 0), 120, 1);
    s += es({12.5, 0.35}, 10, 11, 6, 1);
    s += fs({105.0, 107.5, 110.0, 115.0}, 15, 8, 3);
    s += fs({2.1, 2.2, 2.3, 2.4}, 15, 8, 3);
    s += es(ramp(16, 90.0, 10.0), 15, 8, 3, 1);   // group 51 in the reader's slot K
    s += es(ramp(16, 1.0, 0.5), 15, 8, 3, 1);     // group 52
    s += es(ramp(16, 1e4, 1e4), 15, 8, 3, 1);     // group 53: dropped
    s += "ABCD\nEFGH\n";
    s += is(std::vector<int>(120, 1), 120, 1);
    s += es({0.2, 2.5, 105.0, 0.01, 1.0, 2.0, 3.0}, 10, 11, 6, 1);
    s += es({100.0, 104.0, 108.0}, 15, 8, 3, 1);
    s += es({0.5, 1.5, 2.5}, 15, 8, 3, 1);
    s += es({3095.0, 27855.0, 77375.0}, 15, 8, 3, 1);
    return s;
}

}  // namespace

class SaoCodec : public ::testing::Test {
protected:
    void SetUp() override { reset_run_state(); }
};

TEST_F(SaoCodec, SamplesReadCompletely) {
    for (const char* name : {"AS00Q_2003081131505.SAO", "BC840_2009336000005.SAO", "TR169_2020064101500.SAO"}) {
        reset_run_state();
        SaoInput in;
        ASSERT_TRUE(in.open(data_dir() + "/sao/" + name)) << name;
        Outcome o = read_one(in);
        EXPECT_EQ(o.ISTAT, 0) << name << " " << in.fault();
        EXPECT_EQ(o.GOTREC, 1) << name;
        EXPECT_EQ(o.IOSREC, 0) << name;
        EXPECT_EQ(rs().SAOREC.SYSTXT(1).size(), 120u);
        EXPECT_EQ(rs().SAOREC.SYSTXT(1).find('\r'), std::string::npos);
        EXPECT_EQ(rs().SAOREC.IDFI(IDFI_VERSION), 4);
        Outcome end = read_one(in);
        EXPECT_EQ(end.ISTAT, 1) << name;
        EXPECT_EQ(end.IOSREC, -1) << name;
        EXPECT_EQ(end.GOTREC, 0) << name;  // unchanged
        if (std::string(name).rfind("AS00Q", 0) == 0) {
            reset_run_state();
            SaoInput again;
            ASSERT_TRUE(again.open(data_dir() + "/sao/" + name));
            read_one(again);
            EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(23), 0.1f);  // "    .100"
            EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(CHAR_FOF1), 4.748f);
            EXPECT_FLOAT_EQ(rs().SAOREC.GEOCON(GEOCON_LON), 345.6f);
            EXPECT_FLOAT_EQ(rs().SAOREC.OF2VH(89), 445.0f);
            EXPECT_FLOAT_EQ(rs().SAOREC.OF2FRQ(89), 13.6f);
            EXPECT_EQ(rs().SAOREC.OF2DOP(89), 4);
            EXPECT_EQ(rs().SAOREC.EDFLAG(28), 2);
            EXPECT_EQ(rs().SAOREC.PREFAC.substr(0, 6), "FE2003");
            EXPECT_EQ(again.line(), 35);
        }
        if (std::string(name).rfind("TR169", 0) == 0) {
            EXPECT_FLOAT_EQ(rs().SAOREC.OESVH(9), 165.0f);
            EXPECT_EQ(rs().SAOREC.OESDOP(9), 4);
        }
    }
}

TEST_F(SaoCodec, SamplesRoundTripAsVersion5) {
    for (const char* name : {"AS00Q_2003081131505.SAO", "BC840_2009336000005.SAO", "TR169_2020064101500.SAO"}) {
        reset_run_state();
        std::FILE* f = std::fopen((data_dir() + "/sao/" + name).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        SaoInput in;
        in.open_text(text);
        ASSERT_EQ(read_one(in).ISTAT, 0) << name;
        const auto input = snapshot();
        std::string out = round_trip(text);
        EXPECT_EQ(out.find('\r'), std::string::npos);
        // The version-5 text as read back carries every group the writer passes through with
        // the input's values: all but the cleaned characteristics, the true heights it never
        // writes, the densities it derives and the profile edit flags it caps.
        const auto output = snapshot();
        ASSERT_TRUE(input.count(GROUP_OF2_HEIGHTS)) << name;  // a sample with an F2 trace
        for (const auto& [g, values] : input) {
            if (g == 0 || g == GROUP_CHARACTERISTICS || g == GROUP_OF2_TRUE_HEIGHTS || g == GROUP_OF1_TRUE_HEIGHTS ||
                g == GROUP_OE_TRUE_HEIGHTS || g == GROUP_PROFILE_DENSITIES || g == GROUP_EA_DENSITIES ||
                g == GROUP_PROFILE_EDIT_FLAGS)
                continue;
            const auto it = output.find(g);
            ASSERT_NE(it, output.end()) << name << " group " << g;
            EXPECT_EQ(it->second, values) << name << " group " << g;
        }
        if (std::string(name).rfind("AS00Q", 0) == 0) {
            EXPECT_NE(out.find("   0.1003000.000"), std::string::npos);
        }
    }
}

TEST_F(SaoCodec, Version0RecordReadsIntegerHeightsAndRoundTrips) {
    std::string s = idx({{1, 5}, {2, 1}, {3, 11}, {4, 15}, {5, 20}, {7, 45}, {9, 45}, {10, 45}, {11, 45},
                         {17, 12}, {37, 10}, {40, 2}, {41, 120}},
                        0);
    s += fs({1.4, 72.9, 40.0, 255.0, 88.0}, 16, 7, 3);
    s += text120("OLD STATION");
    s += "03081131505\n";
    s += fs(ramp(15, 2.0, 0.5), 15, 8, 3);
    s += is(ramp_int(20), 60, 2);
    s += is(ramp_int(45), 40, 3);  // integer heights
    s += is(std::vector<int>(45, 42), 60, 2);
    s += is(std::vector<int>(45, 7), 120, 1);
    s += fs(ramp(45, 1.0, 0.05), 20, 6, 3);
    s += is({100, 105, 110, 115, 120, 125, 130, 135, 140, 145, 150, 155}, 40, 3);
    s += es({2.1, 9.3, 254.25, 0.0125, -12.5, 3.25, -1.5, 0.0, 1e-4, 220.0}, 13, 9, 4, 1);
    s += es({12.5, 0.35}, 13, 9, 4, 1);  // the valley, into the group-42 buffer
    s += is(std::vector<int>(120, 0), 120, 1);
    SaoInput in;
    in.open_text(s);
    Outcome o = read_one(in);
    ASSERT_EQ(o.ISTAT, 0) << in.fault();
    EXPECT_EQ(o.GOTREC, 1);
    EXPECT_EQ(rs().SAOREC.OEVH(1), 100.0f);
    EXPECT_EQ(rs().SAOREC.OEVH(2), 105.0f);
    EXPECT_EQ(rs().SAOREC.OEVH(12), 155.0f);
    EXPECT_EQ(rs().SAOREC.OF2VH(45), 45.0f);
    EXPECT_FLOAT_EQ(rs().SAOREC.OF2FRQ(45), 3.2f);
    EXPECT_EQ(rs().SAOREC.OF2AMP(45), 42);
    EXPECT_FLOAT_EQ(rs().SAOREC.F2THC(3), 254.2f);  // four digits in E9.4E1
    EXPECT_FLOAT_EQ(rs().SAOREC.VALLEY(1), 12.5f);
    EXPECT_FLOAT_EQ(rs().SAOREC.VALLEY(2), 0.35f);
    // Version 5 drops group 40 of the old meaning (it is the quasi-parabolic group there).
    reset_run_state();
    SaoInput in2;
    in2.open_text(s);
    read_one(in2);
    rs().SAOREC.IDFI(GROUP_QP_SEGMENTS) = 0;
    rs().SAOREC.IDFI(IDFI_VERSION) = 5;
    SaoOutput out;
    out.open_memory();
    ASSERT_TRUE(WRITSAO(out));
    std::string v5 = out.text();
    EXPECT_NE(v5.find(" 100.000 105.000 110.000"), std::string::npos);
    round_trip(v5);
}

TEST_F(SaoCodec, Version1RecordRoundTrips) {
    std::string s = idx({{1, 5}, {2, 1}, {3, 11}, {4, 15}, {12, 3}, {16, 3}, {38, 9}}, 1);
    s += fs({1.4, 72.9, 40.0, 255.0, 88.0}, 16, 7, 3);
    s += text120("V1 STATION");
    s += "03081131505\n";
    s += fs(ramp(15, 2.0, 0.5), 15, 8, 3);
    s += is({210, 215, 230}, 40, 3);
    s += fs({3.1, 3.15, 3.2}, 20, 6, 3);
    s += es({2.1, 3.3, 190.5, 0.02, -11.5, 2.25, -1.25, 0.5, 1e-3}, 10, 11, 6, 1);
    SaoInput in;
    in.open_text(s);
    ASSERT_EQ(read_one(in).ISTAT, 0) << in.fault();
    EXPECT_EQ(rs().SAOREC.OF1VH(3), 230.0f);
    EXPECT_FLOAT_EQ(rs().SAOREC.F1THC(3), 190.5f);
    round_trip(s);
}

TEST_F(SaoCodec, FullVersion5RecordKeepsEveryGroup) {
    std::string s = full_v5_record();
    SaoInput in;
    in.open_text(s);
    Outcome o = read_one(in);
    ASSERT_EQ(o.ISTAT, 0) << in.fault() << " at " << in.where();
    EXPECT_EQ(o.GOTREC, 1);
    EXPECT_EQ(rs().SAOREC.SYSTXT(3).substr(0, 10), "THIRD LINE");
    EXPECT_EQ(rs().SAOREC.PREFAC.substr(0, 77), kPrefaceFE);
    EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(60), 1.5f + 59 * 0.25f);
    EXPECT_FLOAT_EQ(rs().SAOREC.OF2VH(450), 100.0f + 449 * 0.5f);
    EXPECT_EQ(rs().SAOREC.OF2AMP(450), 78);
    EXPECT_EQ(rs().SAOREC.QPBUF(3), 1.5e9);
    EXPECT_EQ(rs().SAOREC.QPBUF(13), 6370.0);
    EXPECT_FLOAT_EQ(rs().TABPRF.TABHGT(16), 240.0f);
    EXPECT_FLOAT_EQ(rs().TABPRF.TABFRQ(16), 8.5f);
    EXPECT_FLOAT_EQ(rs().EAPAR.EAHGT(3), 108.0f);
    EXPECT_FLOAT_EQ(rs().SAOREC.EATFRQ(3), 2.5f);
    EXPECT_EQ(rs().SAOREC.QLETR.substr(0, 4), "ABCD");
    EXPECT_EQ(rs().SAOREC.IDFI(70), 2);  // groups above 60: the count passes, no line is read
    std::string v5 = round_trip(s);
    // Group 8 is never written, group 2 keeps its three lines.
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_OF2_TRUE_HEIGHTS), 0);
    EXPECT_NE(v5.find(text120("THIRD LINE")), std::string::npos);
}

TEST_F(SaoCodec, DamagedIndexIsSkippedLineByLine) {
    const std::string rec = idx({{1, 5}}, 5) + fs({1.1, -22.0, -7.95, 345.6, 44.0}, 16, 7, 3);
    std::string bad_second = idx({{1, 5}}, 5);
    bad_second[121 + 10] = '.';
    struct Case {
        const char* name;
        std::string before;  // what stands before the record
        long line;           // line number after the record is read
        const char* fault;
    } cases[] = {
        {"one stray line", "STRAY\n", 4, "lines 1 to 1 skipped"},
        {"three stray lines", "A\nB\nC\n", 6, "lines 1 to 3 skipped"},
        {"letters in the first index line", "  5 XX  0\nSKIPPED LINE\n", 5, "bad integer \" XX\" at line 1), lines 1 to 2"},
        {"bad second index line", bad_second + "EXTRA\n", 6, "at line 2), lines 1 to 3 skipped"},
        // Lines of integers whose group-1 count is not 1..16 are no index, yet the second of
        // them may start one.
        {"group 1 count 0", idx({{1, 0}}, 5), 5, "group 1 count 0 outside 1..16 at line 1), lines 1 to 2"},
        {"group 1 count 17", idx({{1, 17}}, 5), 5, "group 1 count 17"},
        {"line of integers before the index", "  1  2  3\n", 4, "a line of counts before an index at line 1), lines 1 to 1"},
        {"count line before the index", idx({{1, 0}}, 5).substr(0, 121), 4, "lines 1 to 1 skipped"},
        {"overlong line", std::string(SaoInput::kMaxLine + 5, '1') + "\n", 4, "line longer than 65536 characters at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        SaoInput in;
        in.open_text(c.before + rec + rec);
        Outcome o = read_one(in);
        EXPECT_EQ(o.ISTAT, 0);
        EXPECT_EQ(o.GOTREC, 1);
        EXPECT_FLOAT_EQ(rs().SAOREC.GEOCON(GEOCON_LON), 345.6f);
        EXPECT_EQ(in.line(), c.line);
        EXPECT_NE(in.fault().find(c.fault), std::string::npos) << in.fault();
        // The reader is in step: the next record follows without a fault.
        o = read_one(in);
        EXPECT_EQ(o.GOTREC, 1);
        EXPECT_EQ(in.fault(), "");
        EXPECT_EQ(read_one(in).IOSREC, -1);
    }
    // A full index line is never taken for a stray one, even when the line after the index
    // reads as counts too (group 1 without decimal points) and group 41's count is 1..16.
    {
        reset_run_state();
        SaoInput in;
        in.open_text(idx({{1, 5}, {41, 3}}, 5) + "   1100  22000   7950 345600  44000\n123\n");
        Outcome o = read_one(in);
        EXPECT_EQ(o.GOTREC, 1);
        EXPECT_EQ(in.fault(), "");
        EXPECT_FLOAT_EQ(rs().SAOREC.GEOCON(GEOCON_GYROFREQ), 1.1f);
        EXPECT_FLOAT_EQ(rs().SAOREC.GEOCON(GEOCON_LON), 345.6f);
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_EDIT_FLAGS), 3);
    }
    // The file ends while skipping, inside an index, or right after one.
    struct End {
        std::string text;
        const char* fault;
    } ends[] = {
        {rec + "  5 XX  0\n", "lines 4 to 4 skipped, no index after them"},
        {"  5 XX  0\n", "not an SAO file (no record index in its 1 line)"},
        {idx({{1, 5}}, 5).substr(0, 121), "the file ends inside an index (line 1)"},
        {rec + idx({{1, 5}}, 5), "the file ends after the index"},
    };
    for (const End& e : ends) {
        reset_run_state();
        SaoInput in;
        in.open_text(e.text);
        Outcome o;
        do o = read_one(in);
        while (o.ISTAT == 0);
        EXPECT_EQ(o.IOSREC, -1);
        EXPECT_NE(in.fault().find(e.fault), std::string::npos) << in.fault();
    }
}

// LF, CR LF and CR alone end lines alike, and a leading byte-order mark is not part of the
// first line.
TEST_F(SaoCodec, LineEndsAndByteOrderMark) {
    // Enough records that line ends fall on the boundaries of the file reader's buffer.
    std::string lf;
    for (int i = 0; i < 12; ++i) lf += full_v5_record();
    auto with_ends = [&](const std::string& end) {
        std::string t;
        for (char c : lf) t += c == '\n' ? end : std::string(1, c);
        return t;
    };
    auto read_all = [](const std::string& text, bool in_file) {
        reset_run_state();
        SaoInput in;
        std::string path;
        if (in_file) {
            path = ::testing::TempDir() + "/vorn-line-ends.sao";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            EXPECT_TRUE(in.open(path));
        } else {
            in.open_text(text);
        }
        std::vector<std::map<int, std::string>> recs;
        for (;;) {
            Outcome o = read_one(in);
            if (o.ISTAT != 0) break;
            EXPECT_EQ(in.fault(), "");
            recs.push_back(snapshot());
        }
        if (in_file) std::remove(path.c_str());
        return recs;
    };
    const auto expect = read_all(lf, false);
    ASSERT_EQ(expect.size(), 12u);
    ASSERT_GT(lf.size(), 2u << 16);
    const std::string bom = "\xEF\xBB\xBF";
    for (bool in_file : {false, true}) {
        for (const std::string& t : {lf, with_ends("\r\n"), with_ends("\r"), bom + lf, bom + with_ends("\r")}) {
            EXPECT_EQ(read_all(t, in_file), expect) << (in_file ? "file " : "text ") << t.substr(0, 8);
        }
    }
}

TEST_F(SaoCodec, EndOfFileInsideARecordClearsTheUnreadGroups) {
    std::string first = idx({{1, 5}, {4, 2}, {7, 3}, {9, 3}}, 5) + fs({1, 2, 3, 4, 5}, 16, 7, 3) +
                        fs({5.5, 6.5}, 15, 8, 3) + fs({200, 210, 220}, 15, 8, 3) + is({1, 2, 3}, 40, 3);
    std::string second = idx({{1, 5}, {4, 2}, {7, 20}, {9, 3}, {75, 1}}, 5) + fs({1, 2, 3, 4, 5}, 16, 7, 3) +
                         fs({7.5, 8.5}, 15, 8, 3) + fs(ramp(15, 300, 1), 15, 8, 3);  // 15 of 20 heights
    SaoInput in;
    in.open_text(first + second);
    Outcome o = read_one(in);
    ASSERT_EQ(o.GOTREC, 1);
    o = read_one(in);
    EXPECT_EQ(o.ISTAT, 0);
    EXPECT_EQ(o.IOSREC, -1);
    EXPECT_EQ(o.GOTREC, 0);  // unchanged
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_CHARACTERISTICS), 2);
    EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(CHAR_FOF2), 7.5f);
    EXPECT_EQ(rs().SAOREC.IDFI(GROUP_OF2_HEIGHTS), 0);   // the group being read
    EXPECT_EQ(rs().SAOREC.IDFI(9), 0);   // a later group still holding the first record's values
    EXPECT_EQ(rs().SAOREC.IDFI(75), 0);
    EXPECT_EQ(rs().SAOREC.IDFI(IDFI_VERSION), 5);
    EXPECT_NE(in.fault().find("group 7"), std::string::npos);
    o = read_one(in);
    EXPECT_EQ(o.ISTAT, 1);
    EXPECT_EQ(o.IOSREC, -1);
}

// A record whose groups do not read where its index puts them is dropped and reported with its
// lines; the reader goes on at the next valid index, or stops when there is none.
TEST_F(SaoCodec, DamagedRecordIsSkippedToTheNextIndex) {
    const std::string g1 = fs({1, 2, 3, 4, 5}, 16, 7, 3);
    const std::string head = idx({{1, 5}, {4, 3}}, 5) + g1;
    const std::string good = idx({{1, 5}, {4, 2}}, 5) + g1 + fs({7.5, 8.5}, 15, 8, 3);
    struct Case {
        std::string text;
        const char* what;
        long last;  // last line of the damaged record
    };
    std::vector<Case> cases = {
        {head + "   1.000   2.x00   3.000\n", "group 4: bad real number \"   2.x00\" at line 4", 4},
        {head + std::string(SaoInput::kMaxLine + 1, '1') + "\n", "group 4: line 4 is longer than 65536 characters", 4},
        {idx({{1, 5}, {5, 2}}, 5) + g1 + " 1 .\n", "group 5: bad integer \" .\" at line 4", 4},
        // A line shorter or longer than its fields, or with more than blanks after them.
        {head + "   1.000   2.000\n", "group 4: line 4 holds 16 characters where its fields take 24", 4},
        {head + "   1.000   2.000   3.000   4.000\n", "group 4: line 4 holds 32 characters", 4},
        {head + "   1.000   2.000   3.000   \n", "", 0},  // blanks after the fields: no damage
        // Version 0/1: group 47 has an integer slot and the table slots are undefined.
        {idx({{1, 5}, {47, 1}}, 0) + g1 + "100\n", "group 47", 4},
        {idx({{1, 5}, {51, 1}}, 1) + g1 + "0.100E+3\n", "group 51", 4},
        // The line of group 4 lost: the group would take the next record's first index line.
        {head, "group 4: the next record's index at line 4", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool more : {true, false}) {
            if (!more && c.text == head) continue;  // a record cut by the end of the file
            reset_run_state();
            SaoInput in;
            in.open_text(c.text + (more ? good : ""), "bad.sao");
            Outcome o = read_one(in);
            if (c.last == 0) {  // not damaged
                EXPECT_EQ(o.GOTREC, 1);
                EXPECT_EQ(in.fault(), "");
                continue;
            }
            const std::string lines = "lines 1 to " + std::to_string(c.last) + " skipped";
            EXPECT_NE(in.fault().find("record 1 damaged (" + std::string(c.what)), std::string::npos) << in.fault();
            if (more) {
                // The next record is read whole, as record 2.
                EXPECT_EQ(o.ISTAT, 0);
                EXPECT_EQ(o.IOSREC, 0);
                EXPECT_EQ(o.GOTREC, 1);
                EXPECT_EQ(in.record(), 2);
                EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(CHAR_FOF2), 7.5f);
                EXPECT_EQ(rs().SAOREC.IDFI(GROUP_CHARACTERISTICS), 2);
                EXPECT_NE(in.fault().find(lines), std::string::npos) << in.fault();
                EXPECT_EQ(read_one(in).IOSREC, -1);
                EXPECT_EQ(in.fault(), "");
            } else {
                EXPECT_EQ(o.ISTAT, 1);
                EXPECT_EQ(o.IOSREC, -1);
                EXPECT_EQ(o.GOTREC, 0);
                EXPECT_NE(in.fault().find(", no index after them"), std::string::npos) << in.fault();
            }
        }
    }
    SaoInput empty;
    empty.open_text("");
    Outcome o = read_one(empty);
    EXPECT_EQ(o.ISTAT, 1);
    EXPECT_EQ(o.IOSREC, -1);
    EXPECT_EQ(o.GOTREC, 0);
    EXPECT_EQ(empty.fault(), "");
}

// A line doubled inside a record, where the lines after it still read: the record's last group
// ends a line early, and the line left over reads as that group's last line. The record is
// damaged, unless the doubled line is its last (the copy is then a stray line before the next
// index, and the record reads as written).
TEST_F(SaoCodec, ALineDoubledInsideARecordIsFoundAtItsEnd) {
    const std::string g1 = fs({1, 2, 3, 4, 5}, 16, 7, 3);
    const std::string flags41 = is(std::vector<int>(120, 1), 120, 1), flags56 = is(std::vector<int>(120, 2), 120, 1);
    const std::string head = idx({{1, 5}, {41, 120}, {56, 120}}, 5) + g1;
    const std::string next = idx({{1, 5}, {4, 2}}, 5) + g1 + fs({7.5, 8.5}, 15, 8, 3);
    struct Case {
        const char* name;
        std::string record;
        const char* fault;  // of the record after it
    } cases[] = {
        {"group 41 doubled", head + flags41 + flags41 + flags56,
         "record 1 damaged (group 56: one line more than the index holds, line 6 read as its last), lines 1 to 6"},
        {"the last line doubled", head + flags41 + flags56 + flags56, "damaged index"},
        {"an index cut short after it", head + flags41 + flags56 + idx({{1, 5}}, 5).substr(0, 121), "skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool at_end : {false, true}) {
            reset_run_state();
            SaoInput in;
            in.open_text(c.record + (at_end ? "" : next));
            Outcome o = read_one(in);
            // At the end of the file the line left over is taken for an index cut short.
            const bool inside = std::string(c.fault).rfind("record 1", 0) == 0;
            const bool damaged = inside && !at_end;
            if (damaged) {
                EXPECT_NE(in.fault().find(c.fault), std::string::npos) << in.fault();
                EXPECT_EQ(o.GOTREC, 1);
                EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(CHAR_FOF2), 7.5f);
                continue;
            }
            EXPECT_EQ(o.GOTREC, 1);
            EXPECT_EQ(in.fault(), "");
            if (!inside) EXPECT_EQ(rs().SAOREC.PEFLAG(1), 2);
            o = read_one(in);  // the copy: a damaged index, or one cut by the end of the file
            EXPECT_NE(in.fault().find(at_end ? "the file ends inside an index" : c.fault), std::string::npos)
                << in.fault();
        }
    }
}

TEST_F(SaoCodec, TableSlotsSurviveIntoLaterOldRecords) {
    // A version-5 record defines slots K and L; a later version-1 record may then carry table
    // groups. Group 51 = 0 skips 52 and 53; group 58 = 0 ends the record after group 57.
    std::string v5 = idx({{1, 5}, {51, 2}, {52, 2}, {53, 2}}, 5) + fs({1, 2, 3, 4, 5}, 16, 7, 3) +
                     es({100, 110}, 15, 8, 3, 1) + es({2, 3}, 15, 8, 3, 1) + es({1, 1}, 15, 8, 3, 1);
    std::string v1 = idx({{1, 5}, {51, 2}, {52, 2}, {53, 2}}, 1) + fs({1, 2, 3, 4, 5}, 16, 7, 3) +
                     es({120, 130}, 15, 8, 3, 1) + es({4, 5}, 15, 8, 3, 1) + es({1, 1}, 15, 8, 3, 1);
    std::string skip = idx({{1, 5}, {51, 0}, {52, 2}, {54, 3}, {59, 5}}, 5) + fs({1, 2, 3, 4, 5}, 16, 7, 3) +
                       "XYZ\n";
    SaoInput in;
    in.open_text(v5 + v1 + skip + v5);
    ASSERT_EQ(read_one(in).GOTREC, 1);
    Outcome o = read_one(in);
    ASSERT_EQ(o.ISTAT, 0) << in.fault();
    EXPECT_FLOAT_EQ(rs().TABPRF.TABHGT(2), 130.0f);
    EXPECT_FLOAT_EQ(rs().TABPRF.TABFRQ(1), 4.0f);
    o = read_one(in);
    ASSERT_EQ(o.ISTAT, 0) << in.fault();
    EXPECT_EQ(rs().SAOREC.QLETR.substr(0, 3), "XYZ");
    EXPECT_FLOAT_EQ(rs().TABPRF.TABFRQ(1), 4.0f);  // group 52 not read
    o = read_one(in);
    EXPECT_EQ(o.ISTAT, 0);
    EXPECT_EQ(in.record(), 4);
}

TEST_F(SaoCodec, WriterCleansCharacteristicsAndDerivesDensities) {
    Saorec& R = rs().SAOREC;
    R.IDFI(GROUP_GEOPHYSICAL) = 5;
    R.IDFI(GROUP_CHARACTERISTICS) = 16;
    R.IDFI(GROUP_OF2_TRUE_HEIGHTS) = 40;  // true heights: never written
    R.IDFI(GROUP_OF2_HEIGHTS) = 2;
    R.IDFI(GROUP_PROFILE_HEIGHTS) = R.IDFI(GROUP_PROFILE_FREQUENCIES) = R.IDFI(GROUP_PROFILE_DENSITIES) = 1;
    R.IDFI(GROUP_PROFILE_EDIT_FLAGS) = 120;
    R.IDFI(GROUP_EA_HEIGHTS) = 0;
    R.IDFI(GROUP_EA_FREQUENCIES) = 5;
    R.IDFI(IDFI_VERSION) = 5;
    R.OF2VH(1) = 245.0f;
    R.OF2VH(2) = 250.0f;
    const float sc[16] = {-1, 0, 999, 999.9f, 12345.0f, 9999.9996f, 9999.9994f, 5.25f,
                          -0.0f, 1e9f, 3, 3, 3, 3, 3, 3};
    for (int k = 0; k < 16; ++k) R.SCALED(k + 1) = sc[k];
    R.SCALED(6) = std::numeric_limits<float>::infinity();
    rs().TABPRF.TABHGT(1) = 200.0f;
    rs().TABPRF.TABFRQ(1) = 10.0f;
    R.PEFLAG(4) = 10;
    SaoOutput out;
    out.open_memory();
    ASSERT_TRUE(WRITSAO(out));
    std::istringstream t(out.text());
    std::vector<std::string> l;
    for (std::string x; std::getline(t, x);) l.push_back(x);
    ASSERT_EQ(l.size(), 2u + 1 + 2 + 1 + 3 + 1u);
    EXPECT_EQ(l[0].substr(21, 3), "  0");  // IDFI(GROUP_OF2_TRUE_HEIGHTS)
    EXPECT_EQ(R.IDFI(GROUP_OF2_TRUE_HEIGHTS), 0);
    EXPECT_EQ(l[3], "9999.0009999.0009999.000 999.9009999.0009999.0009999.999   5.2509999.0009999.000"
                    "   3.000   3.000   3.000   3.000   3.000");
    EXPECT_EQ(l[4], "   3.000");
    EXPECT_EQ(l[5], " 245.000 250.000");
    EXPECT_EQ(l[6], " 200.000");
    EXPECT_EQ(l[7], "  10.000");
    EXPECT_EQ(l[8], "0.124E+7");
    EXPECT_EQ(l[9].substr(0, 5), "00090");
    EXPECT_EQ(l[9].size(), 120u);
    EXPECT_EQ(R.SCALED(CHAR_FOF2), 9999.0f);  // the cleaning stays in the buffer
    EXPECT_EQ(R.PEFLAG(4), 9);
}

TEST_F(SaoCodec, WriterTextLinesQuasiParabolaAndEaTables) {
    Saorec& R = rs().SAOREC;
    R.IDFI(GROUP_GEOPHYSICAL) = 1;
    R.IDFI(GROUP_SYSTEM_TEXT) = 1;
    R.IDFI(GROUP_QP_SEGMENTS) = 13;
    R.IDFI(GROUP_EA_HEIGHTS) = R.IDFI(GROUP_EA_FREQUENCIES) = R.IDFI(GROUP_EA_DENSITIES) = 2;
    R.IDFI(IDFI_VERSION) = 5;
    R.SYSTXT(1) = "SHORT";
    for (int i = 1; i <= 13; ++i) R.QPBUF(i) = 6370.0 + i;
    R.EATHGT(1) = 101.0f, R.EATHGT(2) = 102.0f;
    R.EATFRQ(1) = 1.0f, R.EATFRQ(2) = 2.0f;
    rs().EAPAR.EAHGT(1) = 90.0f, rs().EAPAR.EAHGT(2) = 95.0f;
    rs().EAPAR.EAFRQ(1) = 0.0f, rs().EAPAR.EAFRQ(2) = 0.0f;  // cleared by the driver's refill
    auto write = [] {
        SaoOutput out;
        out.open_memory();
        EXPECT_TRUE(WRITSAO(out));
        std::istringstream t(out.text());
        std::vector<std::string> l;
        for (std::string x; std::getline(t, x);) l.push_back(x);
        return l;
    };
    // No Ea profile this sounding: the input's table goes back out.
    std::vector<std::string> l = write();
    ASSERT_EQ(l.size(), 2u + 1 + 1 + 3 + 3u);
    EXPECT_EQ(l[3], "SHORT" + std::string(115, ' '));
    EXPECT_EQ(l[4].size(), 120u);
    EXPECT_EQ(l[6], "  0.638300000000E+04");
    EXPECT_EQ(l[7], " 101.000 102.000");
    EXPECT_EQ(l[8], "   1.000   2.000");
    EXPECT_EQ(l[9], "0.124E+50.495E+5");
    // With an Ea profile the run state's table is written.
    rs().EAPAR.FOEA = 2.5f;
    rs().EAPAR.EAFRQ(1) = 1.5f, rs().EAPAR.EAFRQ(2) = 2.5f;
    l = write();
    EXPECT_EQ(l[7], "  90.000  95.000");
    EXPECT_EQ(l[8], "   1.500   2.500");
    // A zero count leaves groups 58-60 out whatever group 59 says.
    R.IDFI(GROUP_EA_HEIGHTS) = 0;
    l = write();
    EXPECT_EQ(l.size(), 7u);
    // Version below 2: no quasi-parabolic group.
    R.IDFI(IDFI_VERSION) = 1;
    l = write();
    EXPECT_EQ(l.size(), 4u);
}

// A value its field cannot show is written as the missing value where the field can show
// 9999; where it cannot, nothing of the record is written. Whatever is written reads again.
TEST_F(SaoCodec, WriterNeverWritesAnUnreadableField) {
    struct Case {
        const char* name;
        int group;
        float value;
        bool refused;
        const char* note;
    } cases[] = {
        {"height", 7, 1e38f, false, "group 7 value 2 (1e+38) did not fit F8.3, written as the missing value 9999"},
        {"coefficient", 37, -1e38f, false, "group 37 value 2 (-1e+38) did not fit E11.6E1"},
        {"geophysical constant", 1, 1e38f, true, "group 1 value 2 (1e+38) does not fit its field F7.3"},
        {"amplitude", 9, 12345, true, "group 9 value 2 (12345) does not fit its field I3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        Saorec& R = rs().SAOREC;
        R.IDFI(GROUP_GEOPHYSICAL) = 5;
        R.IDFI(c.group) = 3;
        R.IDFI(IDFI_VERSION) = 5;
        for (int i = 1; i <= 3; ++i) {
            if (c.group == 9) R.OF2AMP(i) = i == 2 ? static_cast<int32_t>(c.value) : 7;
            else sao::real_view(R, c.group)(i) = i == 2 ? c.value : 1.5f;
        }
        SaoOutput out;
        out.open_memory();
        std::string err;
        EXPECT_EQ(WRITSAO(out, &err), !c.refused);
        EXPECT_EQ(out.refused(), c.refused);
        EXPECT_NE((c.refused ? err : out.notes()).find(c.note), std::string::npos) << err << out.notes();
        if (c.refused) {
            EXPECT_EQ(out.text(), "");
            EXPECT_EQ(out.records(), 0);
            continue;
        }
        EXPECT_EQ(out.text().find('*'), std::string::npos);
        reset_run_state();
        SaoInput in;
        in.open_text(out.text());
        ASSERT_EQ(read_one(in).GOTREC, 1) << in.fault();
        EXPECT_EQ(sao::real_view(rs().SAOREC, c.group)(2), 9999.0f);
        EXPECT_EQ(sao::real_view(rs().SAOREC, c.group)(3), 1.5f);
    }
}

// Groups 52 and 53 are read only with group 51, so they are written only with it.
TEST_F(SaoCodec, WriterLeavesOutTableGroupsTheReaderSkips) {
    Saorec& R = rs().SAOREC;
    R.IDFI(GROUP_GEOPHYSICAL) = 5;
    R.IDFI(GROUP_PROFILE_FREQUENCIES) = R.IDFI(GROUP_PROFILE_DENSITIES) = 2;
    R.IDFI(54) = 3;
    R.IDFI(IDFI_VERSION) = 5;
    R.QLETR = "XYZ";
    std::string v5 = round_trip(idx({{1, 5}, {52, 2}, {53, 2}, {54, 3}}, 5) + fs({1, 2, 3, 4, 5}, 16, 7, 3) + "XYZ\n");
    EXPECT_EQ(v5.substr(v5.size() - 4), "XYZ\n");
    EXPECT_EQ(rs().SAOREC.QLETR.substr(0, 3), "XYZ");
}

// A write that fails (a full disk) fails the record that meets it, with the reason.
TEST_F(SaoCodec, WriterReportsAFailedWriteAtItsRecord) {
    std::string rec = full_v5_record();
    SaoInput in;
    in.open_text(rec);
    ASSERT_EQ(read_one(in).GOTREC, 1);
    rs().SAOREC.IDFI(IDFI_VERSION) = 5;
    SaoOutput out;
    ASSERT_TRUE(out.open("/dev/full"));
    std::string err;
    int written = 0;
    while (written < 3 && WRITSAO(out, &err)) ++written;
    EXPECT_EQ(written, 0);  // a record of this size is more than the stream buffers
    EXPECT_NE(err.find("write error: No space left on device"), std::string::npos) << err;
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.close());
}

// Fault texts show a NUL byte as \0 and go on after it.
TEST_F(SaoCodec, FaultTextsShowNulBytes) {
    std::string text = idx({{1, 5}, {4, 1}}, 5) + fs({1, 2, 3, 4, 5}, 16, 7, 3) + std::string("  4", 3) + '\0' + "x\n";
    SaoInput in;
    in.open_text(text, "nul.sao");
    EXPECT_EQ(read_one(in).ISTAT, 1);
    EXPECT_NE(in.fault().find("\"  4\\0x"), std::string::npos) << in.fault();
    EXPECT_EQ(in.fault().find('\0'), std::string::npos);
}

// A characteristic that its field shows as 0 or 999 is missing like one that is 0 or 999, so
// that the record reads and writes again the same.
TEST_F(SaoCodec, WriterJudgesCharacteristicsAsTheirFieldShowsThem) {
    Saorec& R = rs().SAOREC;
    R.IDFI(GROUP_GEOPHYSICAL) = 1;
    R.IDFI(GROUP_CHARACTERISTICS) = 4;
    R.IDFI(IDFI_VERSION) = 5;
    const float sc[4] = {0.0004f, 999.0004f, 0.0006f, 998.9994f};
    for (int k = 0; k < 4; ++k) R.SCALED(k + 1) = sc[k];
    SaoOutput out;
    out.open_memory();
    ASSERT_TRUE(WRITSAO(out));
    EXPECT_NE(out.text().find("9999.0009999.000   0.001 998.999\n"), std::string::npos) << out.text();
}

// Line ends that straddle the boundary of the file reader's 64 KiB buffer, and the line length
// limit: a line of 65,536 characters is kept, a longer one is damaged.
TEST_F(SaoCodec, FileLinesAcrossBufferBoundaries) {
    const std::string path = ::testing::TempDir() + "/vorn-boundary.sao";
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        std::vector<bool> overlong;
    } cases[] = {
        {std::string(65535, 'x') + "\r\nnext\r\n", {std::string(65535, 'x'), "next"}, {false, false}},
        {std::string(65535, 'x') + "\rnext\r", {std::string(65535, 'x'), "next"}, {false, false}},
        {std::string(65535, 'x') + "\r\r\n", {std::string(65535, 'x'), ""}, {false, false}},
        {std::string(65536, 'y') + "\n" + std::string(65537, 'z') + "\nlast", {std::string(65536, 'y'), "", "last"},
         {false, true, false}},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(c.text.data(), 1, c.text.size(), f);
        std::fclose(f);
        SaoInput in;
        ASSERT_TRUE(in.open(path));
        std::vector<std::string> got;
        std::vector<bool> over;
        for (std::string l; in.next_line(l);) {
            got.push_back(l);
            over.push_back(in.overlong());
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(over, c.overlong);
        EXPECT_EQ(in.line(), static_cast<long>(c.lines.size()));
    }
    std::remove(path.c_str());
}
