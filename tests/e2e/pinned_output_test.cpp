// The bundled example inverted with a 1-km table and QP tolerance 0.01: the output groups the
// inversion writes are pinned by checksum, so that any change of a result shows up here with the
// record and group that differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "sao/layout.h"

using namespace vorn;
using e2e::TempDir;

namespace {

// FNV-1a, 64 bits.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex(uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Checksums of the groups of every record of a version-5 file, by (record, group): each group's
// lines as written. The index (two lines of 40 counts) says how many values each group holds;
// the version-5 formats say how many go on a line.
std::map<std::pair<int, int>, std::string> group_checksums(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    Arr1<std::string, 12> slots;
    sao::set_format_slots(slots, 5);
    std::map<std::pair<int, int>, std::string> out;
    std::size_t at = 0;
    for (int rec = 1; at + 2 <= lines.size(); ++rec) {
        int idfi[81] = {};
        for (int k = 0; k < 80; ++k) {
            const std::string& l = lines[at + k / 40];
            idfi[k + 1] = std::atoi(l.substr(3 * (k % 40), 3).c_str());
        }
        at += 2;
        for (int g = 1; g <= 60 && at < lines.size(); ++g) {
            if (idfi[g] <= 0) continue;
            std::string err;
            const fixedcol::Format* f = sao::slot_format(slots(sao::group_desc(g, 5).write_slot), err);
            if (!f || f->data_per_line <= 0) {
                ADD_FAILURE() << "record " << rec << " group " << g << ": no format: " << err;
                return out;
            }
            const std::size_t n = static_cast<std::size_t>((idfi[g] + f->data_per_line - 1) / f->data_per_line);
            std::string body;
            for (std::size_t i = 0; i < n && at < lines.size(); ++i, ++at) body += lines[at] + '\n';
            out[{rec, g}] = hex(fnv1a(body));
        }
    }
    EXPECT_EQ(at, lines.size()) << "the group counts do not cover the file";
    return out;
}

}  // namespace

TEST(PinnedOutput, ExampleWithTableAndQpFit) {
    // Characteristics (4, with B0/B1/D1, TEC and the scale height), F2 coefficients (37), QP
    // segments (40), valley (42), true-height table (51-53).
    struct Pin {
        int record, group;
        const char* checksum;
    };
    const Pin pins[] = {
        {1, 4, "dd3299c11ee023f4"},
        {1, 37, "7398d7b9b71e6b55"},
        {1, 40, "b1396e1a72075534"},
        {1, 42, "4fb150ed9b3f38d4"},
        {1, 51, "3ed6dfa876a28408"},
        {1, 52, "1a2af2c0f36144cc"},
        {1, 53, "72ecccaadcd33c08"},
        {2, 4, "7746c7bd561ca011"},
        {2, 37, "a440b12993eb4d5b"},
        {2, 40, "650bcc43ddc4bfbe"},
        {2, 42, "d25302ab269d001a"},
        {2, 51, "de281042adbaf5db"},
        {2, 52, "f10281da321722bb"},
        {2, 53, "acfbd6d355a53ba9"},
        {3, 4, "08d94cfb27463ea9"},
        {3, 37, "843a73fed1d49edb"},
        {3, 40, "681874c5db81fbaa"},
        {3, 42, "019c062ff65e8736"},
        {3, 51, "6ebbe049865aaf3f"},
        {3, 52, "90a7ff816a8e3c20"},
        {3, 53, "c340539a2f44fab9"},
        {4, 4, "ac4c9d4df21e1196"},
        {4, 37, "7fd491155f232597"},
        {4, 40, "567a3850a1204989"},
        {4, 42, "a82ca8d4dcb66d06"},
        {4, 51, "a4327281ab371a99"},
        {4, 52, "ccb9bfa2152764c3"},
        {4, 53, "d6991aa01e37329b"},
    };
    TempDir dir;
    const std::string example = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";
    auto r = e2e::run_vorn(dir, {example, "out.sao", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto sums = group_checksums(e2e::slurp(dir / "out.sao"));
    for (const Pin& p : pins) {
        const auto it = sums.find({p.record, p.group});
        ASSERT_NE(it, sums.end()) << "record " << p.record << " group " << p.group << " is missing";
        EXPECT_EQ(it->second, p.checksum) << "record " << p.record << " group " << p.group << " differs";
    }
    if (std::getenv("VORN_PRINT_PINS")) {
        for (const auto& [key, sum] : sums) {
            const int g = key.second;
            if (g == 4 || g == 37 || g == 40 || g == 42 || (g >= 51 && g <= 53))
                std::printf("        {%d, %d, \"%s\"},\n", key.first, g, sum.c_str());
        }
    }
}

// The bottomside model's powers, exponentials and hyperbolic cosines are correctly rounded: the
// ninth varied synthetic sounding is one whose B0, B1 and D1 depend on it (with the C library's
// functions of one machine it gave 99.77 km, 4.19 and 1.49).
TEST(PinnedOutput, BottomsideModelWithCorrectlyRoundedFunctions) {
    TempDir dir;
    const auto made = e2e::run_vorn(dir, {"--records", "9", "--vary", "--seed", "1", "s.sao"}, "",
                                    std::string(VORN_BINARY_DIR) + "/vorn-synth");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto r = e2e::run_vorn(dir, {"s.sao", "out.sao", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = e2e::slurp(dir / "out.sao");
    EXPECT_NE(out.find("  99.150   4.250   1.530"), std::string::npos);
    const auto sums = group_checksums(out);
    const auto it = sums.find({9, 4});
    ASSERT_NE(it, sums.end());
    EXPECT_EQ(it->second, "1e9d8eeaf4652d18");
}
