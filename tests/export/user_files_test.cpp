// vorn-export and vorn-plot keep the user's files: an output that is one of the inputs or a file
// the tool did not write is refused before anything is read; a write that fails (a full disk)
// leaves the files that were there as they were and no temporary file; hostile profile values
// reach neither a grid nor a picture.
#include <netcdf.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "export/export_out.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::has;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs another program of the build through the same helper as vorn, so relative names in `args`
// are resolved as they are for run_vorn.
e2e::RunResult tool(const TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
    return e2e::run_vorn(dir, args, "", std::string(VORN_BINARY_DIR) + "/" + name);
}

// Files directly in `dir` whose name contains .vorn-, the mark of a temporary file. Subdirectories
// are not searched.
std::vector<std::string> temp_files_in(const fs::path& dir) {
    std::vector<std::string> t;
    for (const auto& e : fs::directory_iterator(dir))
        if (has(e.path().filename().string(), ".vorn-")) t.push_back(e.path().string());
    return t;
}

// Judges by the leading bytes, not by the file name: the eight-byte PNG signature, or the start of
// a PDF or SVG file. An empty or shorter file simply matches none of them.
bool is_picture(const std::string& path) {
    const std::string h = e2e::slurp(path).substr(0, 8);
    return h == "\x89PNG\r\n\x1a\n" || h.rfind("%PDF-", 0) == 0 || h.rfind("<?xml", 0) == 0 || h.rfind("<svg", 0) == 0;
}

// A netCDF file of someone else's (no `source` attribute of vorn-export).
void foreign_netcdf(const std::string& path) {
    int id = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id), NC_NOERR);
    // The attribute is present but names another program, so its mere presence must not be enough
    // for vorn-export to take the file as its own.
    const std::string src = "another program";
    nc_put_att_text(id, NC_GLOBAL, "source", src.size(), src.c_str());
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

TEST(ToolFiles, OutputsThatAreInputsOrForeignFilesAreRefused) {
    TempDir dir;
    const std::string sample = std::string(VORN_TEST_DATA) + "/sao/TR169_2020064101500.SAO";
    // All five are copies of one station file. day.pdf is therefore a readable sounding under a
    // picture's name, which lets it be both input and output of vorn-plot below.
    for (const char* n : {"keep.SAO", "e.SAO", "x1.SAO", "x2.SAO", "day.pdf"}) fs::copy_file(sample, dir / n);
    ASSERT_EQ(e2e::run_vorn(dir, {std::string(VORN_SOURCE_DIR) + "/examples/example.sao", "day.sao", "1", "0.01"}).exit_code, 0);
    // The target is relative to the link's own directory, so writing to link.csv would reach
    // e.SAO, the input of that case.
    fs::create_symlink("e.SAO", dir / "link.csv");
    e2e::write_file(dir / "foreign.csv", "station,value\nX,1\n");
    e2e::write_file(dir / "notes.png", "not a picture\n");
    foreign_netcdf(dir / "foreign.nc");
    // These files are really written by the tools, one per format, so that the later cases can
    // show that they may be replaced without --force.
    for (const auto& [fmt, out] : {std::pair<const char*, const char*>{"csv", "ours.csv"}, {"json", "ours.json"},
                                   {"netcdf", "ours.nc"}})
        ASSERT_EQ(tool(dir, "vorn-export", {"--format", fmt, "-o", out, "x2.SAO"}).exit_code, 0) << fmt;
    ASSERT_EQ(tool(dir, "vorn-plot", {"-o", "ours.png", "day.sao"}).exit_code, 0);

    struct Case {
        const char* tool;
        std::vector<std::string> args;
        const char* watched;  // the file the case is about
        int code;
        const char* says;     // part of the message ("" when it succeeds and replaces the file)
    };
    // The order matters, since the cases share files. x1.SAO has to be refused while it is still a
    // station file; once the --force case has run it is an export, which may be replaced.
    const Case cases[] = {
        // Arguments swapped: the station file is OUT and the missing CSV the input.
        {"vorn-export", {"-o", "keep.SAO", "result.csv"}, "keep.SAO", 2, "not replaced, nothing was read"},
        {"vorn-export", {"-o", "e.SAO", "e.SAO"}, "e.SAO", 2, "is the input file"},
        {"vorn-export", {"--format", "netcdf", "-o", "./e.SAO", "e.SAO"}, "e.SAO", 2, "is the input file"},
        {"vorn-export", {"-o", "link.csv", "e.SAO"}, "e.SAO", 2, "is the input file"},
        {"vorn-export", {"-o", "x1.SAO", "x2.SAO"}, "x1.SAO", 2, "(--force replaces it)"},
        {"vorn-export", {"--force", "-o", "x1.SAO", "x1.SAO"}, "x1.SAO", 2, "is the input file"},
        {"vorn-export", {"-o", "foreign.csv", "day.sao"}, "foreign.csv", 2, "not replaced"},
        {"vorn-export", {"--format", "netcdf", "-o", "foreign.nc", "day.sao"}, "foreign.nc", 2, "not replaced"},
        // A CSV side table counts as an output as well.
        {"vorn-export", {"--what", "profiles", "-o", "keep.csv", "day.sao"}, "keep_ea_profiles.csv", 2, "not replaced"},
        {"vorn-plot", {"-o", "notes.png", "day.sao"}, "notes.png", 2, "is not a picture"},
        {"vorn-plot", {"--record", "1", "-o", "day.pdf", "day.pdf"}, "day.pdf", 2, "is the input file"},
        // What the tools wrote before, any format of theirs, and --force.
        {"vorn-export", {"--force", "-o", "x1.SAO", "x2.SAO"}, "x1.SAO", 0, ""},
        {"vorn-export", {"--format", "json", "-o", "ours.csv", "day.sao"}, "ours.csv", 0, ""},
        {"vorn-export", {"--format", "netcdf", "-o", "ours.json", "day.sao"}, "ours.json", 0, ""},
        {"vorn-export", {"-o", "ours.nc", "day.sao"}, "ours.nc", 0, ""},
        {"vorn-plot", {"--day", "-o", "ours.png", "day.sao"}, "ours.png", 0, ""},
        {"vorn-plot", {"--force", "-o", "notes.png", "day.sao"}, "notes.png", 0, ""},
    };
    // Only the side table exists, not keep.csv itself, so the refusal can come only from checking
    // each file the export would write.
    e2e::write_file(dir / "keep_ea_profiles.csv", "my own notes\n");
    for (const auto& c : cases) {
        const std::string label = std::string(c.tool) + " " + testing::PrintToString(c.args);
        const std::string before = e2e::slurp(dir / c.watched);
        const auto r = tool(dir, c.tool, c.args);
        EXPECT_EQ(r.exit_code, c.code) << label << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.says)) << label << ": " << r.err;
        if (c.code != 0) {
            EXPECT_EQ(e2e::slurp(dir / c.watched), before) << label;
            // In the first case result.csv does not exist, so a tool that went to its input before
            // checking the output would complain that it cannot open it.
            EXPECT_FALSE(has(r.err, "cannot open")) << label << ": the input was read: " << r.err;
        } else {
            // The contents must change as well: a tool that returned 0 without writing would
            // otherwise pass. Each of these cases changes the format or the kind of plot, so the
            // new bytes differ from the old.
            EXPECT_NE(e2e::slurp(dir / c.watched), before) << label;
            const std::string w = dir / c.watched;
            EXPECT_TRUE(std::string(c.tool) == "vorn-plot" ? is_picture(w) : exporter::written_by_export(w)) << label;
        }
    }
    // The link must still be a link, not a regular file put in its place.
    EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
    EXPECT_TRUE(temp_files_in(dir.path).empty());
}

TEST(ToolFiles, AFullDiskKeepsTheFilesThatWereThere) {
    TempDir dir;
    e2e::SmallDisk disk(dir.path / "small", "size=6m");
    // Mounting may not be permitted where the tests run, and then the test is skipped rather than
    // failed.
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs";
    // A day of soundings with profiles: the archive inverted.
    std::string day;
    for (const auto& e : fs::directory_iterator(std::string(VORN_TEST_DATA) + "/archive/TR169_2020095"))
        day += e2e::slurp(e.path().string());
    // The input stays on the ordinary disk, so only the outputs under small/ can run out of space.
    e2e::write_file(dir / "in.sao", day);
    ASSERT_EQ(e2e::run_vorn(dir, {"in.sao", "day.sao", "1", "0.01"}).exit_code, 0);
    const std::vector<std::vector<std::string>> runs = {
        {"vorn-export", "--what", "all", "-o", "small/day.csv", "day.sao"},
        {"vorn-export", "--format", "json", "--what", "all", "-o", "small/day.json", "day.sao"},
        {"vorn-export", "--format", "netcdf", "--what", "all", "-o", "small/day.nc", "day.sao"},
        {"vorn-plot", "--day", "-o", "small/day.png", "day.sao"},
    };
    // The first element is the program's name and the rest are its arguments.
    auto run = [&](const std::vector<std::string>& a) {
        return tool(dir, a[0], std::vector<std::string>(a.begin() + 1, a.end()));
    };
    for (const auto& a : runs) ASSERT_EQ(run(a).exit_code, 0) << a[1] << " " << run(a).err;
    // Path and contents of every file after the good runs, compared again after each failed one.
    std::map<std::string, std::string> good;
    for (const auto& e : fs::directory_iterator(disk.at)) good[e.path().string()] = e2e::slurp(e.path().string());
    ASSERT_EQ(good.size(), 8u);  // five CSV tables, the JSON, netCDF and PNG files
    {
        // Fill what is left.
        std::ofstream fill(disk.at / "filler", std::ios::binary);
        const std::string block(65536, 'x');
        // Writes 64 KiB blocks until the stream fails. The enclosing block then closes the file,
        // so that its size is final when it is read below.
        while (fill.write(block.data(), block.size())) {
        }
    }
    // Gives back 40000 bytes, about nine pages of 4 KiB, so a tool can create its temporary file
    // and start writing before the space runs out, rather than fail at the first step.
    fs::resize_file(disk.at / "filler", fs::file_size(disk.at / "filler") - 40000);  // room for a little
    for (const auto& a : runs) {
        const auto r = run(a);
        // Status 1 is a failed write, not the 2 of a refused output: the tools wrote these files
        // themselves and may replace them without --force.
        EXPECT_EQ(r.exit_code, 1) << a[1] << ": " << r.err;  // not a crash
        EXPECT_TRUE(has(r.err, "No space left on device") || has(r.err, "error while writing")) << r.err;
        // All eight files are compared after every run, not just the one being written, since one
        // export can touch several tables.
        for (const auto& [path, text] : good) EXPECT_EQ(e2e::slurp(path), text) << a[1] << " " << path;
        EXPECT_TRUE(temp_files_in(disk.at).empty()) << a[1];
    }
}

// Text of the fixture's record with a profile table of 30 points (105 to 250 km) in which one
// field is replaced.
std::string hostile_record(int point, int group, const std::string& text) {
    fixture::Sounding s;
    s.table = true;
    fixture::fill(s);
    // Points count from 1, so height 10 is 105 + 9 * 5 = 150 km. Adding 0.125 makes it print as
    // 150.125, a text that can be searched for in the record without meeting a neighbouring value.
    float& v = group == GROUP_PROFILE_HEIGHTS ? rs().TABPRF.TABHGT(point) : rs().TABPRF.TABFRQ(point);
    v += 0.125f;
    char field[16];
    std::snprintf(field, sizeof field, "%8.3f", static_cast<double>(v));
    std::string rec = fixture::record_text(5);
    // `text` must be eight characters wide like the field it replaces, or the fields after it on
    // the line would shift.
    rec.replace(rec.find(field), 8, text);
    return rec;
}

TEST(ToolFiles, HostileProfileValuesReachNoGridOrPicture) {
    TempDir dir;
    struct Case {
        int point, group;
        const char* text;
        float top_km;  // highest height of the grid
    };
    // Losing point 10 leaves the ends of the table alone, so the grid still reaches 250 km. Losing
    // point 30 makes point 29 the top, at 105 + 28 * 5 = 245 km.
    const Case cases[] = {
        {10, 51, "-1.0E+38", 250},
        {10, 51, "1.00E+38", 250},
        {30, 51, "9999.000", 245},
        {10, 52, "Infinity", 250},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.group) + " " + c.text;
        const std::string rec = hostile_record(c.point, c.group, c.text);
        // The record is written twice, which gives the grid two rows; the buffer for
        // plasma_frequency below is 2 * nh for that reason.
        e2e::write_file(dir / "h.sao", rec + rec);
        auto r = tool(dir, "vorn-export", {"--format", "netcdf", "--what", "profiles", "-o", "h.nc", "h.sao"});
        ASSERT_EQ(r.exit_code, 0) << label << ": " << r.err;
        EXPECT_TRUE(has(r.err, "h.sao: record 1: group " + std::to_string(c.group))) << r.err;
        int id = -1, d = -1, v = -1;
        ASSERT_EQ(nc_open((dir / "h.nc").c_str(), NC_NOWRITE, &id), NC_NOERR) << label;
        std::size_t nh = 0;
        nc_inq_dimid(id, "height", &d);
        nc_inq_dimlen(id, d, &nh);
        // Steps of 1 km from 105 km give 146 heights up to 250 km and 141 up to 245 km. Stopping
        // here keeps a grid stretched by a hostile height from sizing the buffers.
        ASSERT_EQ(nh, static_cast<std::size_t>(c.top_km - 105) + 1) << label;
        std::vector<float> h(nh), f(2 * nh);
        nc_inq_varid(id, "height", &v);
        nc_get_var_float(id, v, h.data());
        nc_inq_varid(id, "plasma_frequency", &v);
        nc_get_var_float(id, v, f.data());
        nc_close(id);
        EXPECT_EQ(h.back(), c.top_km) << label;
        // NaN is allowed, as it marks a height without a value; only infinity is an error.
        for (float x : f) EXPECT_FALSE(std::isinf(x)) << label;
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--record", "1", "-o", "h.png", "h.sao"},
                                                     {"--day", "--density", "-o", "h.pdf", "h.sao"}}) {
            r = tool(dir, "vorn-plot", args);
            EXPECT_EQ(r.exit_code, 0) << label << " " << args[0] << ": " << r.err;
            // The output name is the last argument but one in both lists, just before the input.
            EXPECT_TRUE(is_picture(dir / args[args.size() - 2])) << label;
        }
    }
}

}  // namespace
