// `vorn batch` against single-file runs of the same program: outputs, console messages, fault
// reports and exit statuses per file; usage errors; --resume.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <map>

#include "e2e/e2e_util.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;
namespace fs = std::filesystem;

const std::string EXAMPLE = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";

void synth(const std::string& out, const std::vector<std::string>& args) {
    std::string cmd = e2e::command_line(std::string(VORN_BINARY_DIR) + "/vorn-synth", args);
    cmd += " --profile none " + e2e::quote(out) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A folder of varied inputs below dir/in: the bundled example, the real samples, generated
// files, a file cut inside a record and one whose second record has an unknown preface style.
std::vector<std::string> make_archive(const TempDir& dir) {
    const fs::path in = dir.path / "in";
    fs::create_directories(in / "real");
    fs::create_directories(in / "synth" / "deep");
    fs::create_directories(in / "damaged");
    fs::copy_file(EXAMPLE, in / "example.sao");
    for (const auto& e : fs::directory_iterator(fs::path(VORN_TEST_DATA) / "sao"))
        fs::copy_file(e.path(), in / "real" / e.path().filename());
    synth((in / "synth" / "day.sao").string(), {"--records", "6", "--vary", "--seed", "3"});
    synth((in / "synth" / "deep" / "night.SAO").string(),
          {"--records", "3", "--vary", "--seed", "9", "--time", "2014-300T03:30", "--station", "-30,20"});
    const std::string text = e2e::slurp(EXAMPLE);
    e2e::write_file((in / "damaged" / "cut.sao").string(), text.substr(0, text.size() * 3 / 5));
    std::string bad = text;
    const std::size_t second = bad.find("\nFE", bad.find("\nFE") + 1);
    bad.replace(second + 1, 2, "QQ");
    e2e::write_file((in / "damaged" / "preface.sao").string(), bad);
    e2e::write_file((in / "notes.txt").string(), "not an SAO file\n");  // not matched by the globs

    std::vector<std::string> rel;
    for (const auto& e : fs::recursive_directory_iterator(in))
        if (e.is_regular_file() && e.path().extension() != ".txt")
            rel.push_back(fs::relative(e.path(), in).string());
    std::sort(rel.begin(), rel.end());
    return rel;
}

// Console text of each input from the batch's standard output ("==> INPUT <==" blocks).
std::map<std::string, std::string> console_blocks(const std::string& out) {
    std::map<std::string, std::string> blocks;
    std::string* cur = nullptr;
    std::istringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.rfind("==> ", 0) == 0 && line.size() > 8 && line.compare(line.size() - 4, 4, " <==") == 0) {
            cur = &blocks[line.substr(4, line.size() - 8)];
            continue;
        }
        EXPECT_NE(cur, nullptr) << "console text outside a file's block: " << line;
        if (cur) *cur += line + "\n";
    }
    return blocks;
}

// The report: input -> fields.
std::map<std::string, std::vector<std::string>> read_report(const std::string& path) {
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream ss(e2e::slurp(path));
    std::string line;
    std::getline(ss, line);
    EXPECT_EQ(line, "input,output,records,inverted,failures,exit_status,first_error,seconds");
    while (std::getline(ss, line)) {
        std::vector<std::string> f;
        std::string cur;
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') cur += '"', ++i;
                else if (c == '"') quoted = false;
                else cur += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                f.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        f.push_back(cur);
        EXPECT_EQ(f.size(), 8u) << line;
        rows[f[0]] = f;
    }
    return rows;
}

struct Case {
    const char* name;
    const char* jobs;
    std::vector<std::string> batch_args;
    std::vector<std::string> single_args;  // options and DHSTEP QPTOL of the single runs
    // The program's own folder: "" the build's (the tables beside it); "bare" the program alone
    // (console messages on the missing tables); "bad" beside a cut TECCOF.BIN (a report on it).
    const char* program_folder;
};

TEST(Batch, EveryFileAsItsSingleRun) {
    const std::vector<Case> cases = {
        {"one job, defaults", "1", {}, {"1", "0.01"}, ""},
        {"eight jobs, keep going, other steps", "8", {"--keep-going", "--dhstep", "5", "--qptol", "0.001"},
         {"--keep-going", "5", "0.001"}, ""},
        {"eight jobs, no tables beside the program", "8", {"--dhstep=2", "--qptol=0"}, {"2", "0"}, "bare"},
        {"eight jobs, a cut table beside the program", "8", {}, {"1", "0.01"}, "bad"},
    };
    TempDir dir;
    const std::vector<std::string> inputs = make_archive(dir);
    ASSERT_EQ(inputs.size(), 8u);
    for (const char* folder : {"bare", "bad"}) {
        fs::create_directories(dir.path / folder);
        fs::copy_file(std::string(VORN_BINARY_DIR) + "/vorn", dir.path / folder / "vorn");
    }
    const std::string table = e2e::slurp(std::string(VORN_BINARY_DIR) + "/TECCOF.BIN");
    e2e::write_file(dir / "bad/TECCOF.BIN", table.substr(0, table.size() - 10));
    fs::copy_file(std::string(VORN_BINARY_DIR) + "/B0B1DT.BIN", dir.path / "bad" / "B0B1DT.BIN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.program_folder;
        const std::string program = folder.empty() ? "" : dir / (folder + "/vorn");
        const std::string data = folder.empty() ? "" : VORN_TEST_DATA;
        const std::string out = dir / (std::string("out-") + c.jobs + folder);
        std::vector<std::string> args = {"batch", "-j", c.jobs, "-o", out, "--report", out + ".csv"};
        args.insert(args.end(), c.batch_args.begin(), c.batch_args.end());
        args.push_back(dir / "in");
        const RunResult b = e2e::run_vorn(dir, args, data, program);
        EXPECT_EQ(b.exit_code, 1) << b.err;  // the cut file fails in every case
        EXPECT_EQ(b.err.find("ThreadSanitizer"), std::string::npos) << b.err;
        const auto blocks = console_blocks(b.out);
        const auto report = read_report(out + ".csv");
        EXPECT_EQ(report.size(), inputs.size());

        for (const std::string& rel : inputs) {
            SCOPED_TRACE(rel);
            const std::string in = dir / ("in/" + rel);
            const std::string single_out = dir / "single.sao";
            fs::remove(single_out);
            std::vector<std::string> sargs;
            for (const auto& a : c.single_args)
                if (a.rfind("--", 0) == 0) sargs.push_back(a);
            sargs.push_back(in);
            sargs.push_back(single_out);
            for (const auto& a : c.single_args)
                if (a.rfind("--", 0) != 0) sargs.push_back(a);
            const RunResult s = e2e::run_vorn(dir, sargs, data, program);

            const std::string batch_out = out + "/" + rel;
            ASSERT_EQ(fs::exists(batch_out), fs::exists(single_out));
            if (fs::exists(single_out)) {
                EXPECT_TRUE(e2e::slurp(batch_out) == e2e::slurp(single_out));
            }
            const auto blk = blocks.find(in);
            EXPECT_EQ(blk == blocks.end() ? std::string() : blk->second, s.out);
            EXPECT_NE(b.err.find(s.err), std::string::npos) << "single run:\n" << s.err;
            const auto row = report.find(in);
            ASSERT_NE(row, report.end());
            EXPECT_EQ(row->second[1], batch_out);
            EXPECT_EQ(row->second[5], std::to_string(s.exit_code));
            EXPECT_EQ(row->second[6], s.err.substr(0, s.err.find('\n')));
        }
        if (folder == "bare") {
            EXPECT_FALSE(blocks.empty());  // the missing tables are reported
        }
        if (folder == "bad") {
            EXPECT_NE(b.err.find("malformed table"), std::string::npos) << b.err;
        }
    }
}

TEST(Batch, UsageErrorsAndRefusals) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    fs::copy_file(EXAMPLE, dir.path / "in" / "a.sao");
    struct U {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    };
    const std::vector<U> table = {
        {{"batch", dir / "in"}, 2, "output folder is missing"},
        {{"batch", "-o", dir / "out"}, 2, "no input"},
        {{"batch", "-o", dir / "out", "--frobnicate", dir / "in"}, 2, "unknown option"},
        {{"batch", "-o", dir / "out", "-j", "0", dir / "in"}, 2, "--jobs"},
        {{"batch", "-o", dir / "out", "-j"}, 2, "needs a value"},
        {{"batch", "-o", dir / "out", dir / "nowhere"}, 2, "no such file"},
        {{"batch", "-o", dir / "out", "--glob", "*.none", dir / "in"}, 2, "no input files"},
        {{"batch", "--help"}, 0, "--resume"},
        // Output folder = input folder: each output would be its input.
        {{"batch", "-o", dir / "in", dir / "in"}, 1, "is the input file"},
    };
    const std::string before = e2e::slurp(dir / "in/a.sao");
    for (const U& u : table) {
        const RunResult r = e2e::run_vorn(dir, u.args);
        EXPECT_EQ(r.exit_code, u.exit_code) << u.args.back() << "\n" << r.err;
        EXPECT_NE((u.exit_code == 0 ? r.out : r.err).find(u.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(e2e::slurp(dir / "in/a.sao"), before);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Batch, ResumeSkipsOnlyCompleteNewerOutputs) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    for (const char* n : {"a.sao", "b.sao", "c.sao"}) fs::copy_file(EXAMPLE, dir.path / "in" / n);
    const std::vector<std::string> args = {"batch", "-j", "3", "--resume", "-o", dir / "out",
                                           "--report", dir / "r.csv", dir / "in"};
    // Temporary files beside the outputs: of an ended process (removed), of a live one and of
    // a name that is no output of the batch (both kept).
    fs::create_directories(dir.path / "out");
    const std::vector<std::pair<std::string, bool>> temps = {
        {"out/.a.sao.vorn-999999.tmp", false}, {"out/.a.sao.vorn-1.tmp", true}, {"out/.z.sao.vorn-999999.tmp", true}};
    for (const auto& [name, kept] : temps) e2e::write_file(dir / name, "partial");
    ASSERT_EQ(e2e::run_vorn(dir, args).exit_code, 0);
    for (const auto& [name, kept] : temps) EXPECT_EQ(fs::exists(dir / name), kept) << name;
    const std::string good = e2e::slurp(dir / "out/a.sao");

    // b: input newer than its output; c: output with fewer records than the input.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "out/b.sao").c_str(), times, 0), 0);
    times[0] = times[1] = {std::time(nullptr) + 100, 0};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in/b.sao").c_str(), times, 0), 0);
    e2e::write_file(dir / "out/c.sao", good.substr(0, good.find("\nFE", good.find("\nFE") + 1)));

    const RunResult r = e2e::run_vorn(dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto rep = read_report(dir / "r.csv");
    EXPECT_EQ(rep.at(dir / "in/a.sao")[5], "skipped");
    EXPECT_EQ(rep.at(dir / "in/b.sao")[5], "0");
    EXPECT_EQ(rep.at(dir / "in/c.sao")[5], "0");
    for (const char* n : {"a.sao", "b.sao", "c.sao"}) EXPECT_TRUE(e2e::slurp(dir / ("out/" + std::string(n))) == good) << n;
    EXPECT_NE(r.err.find("1 skipped"), std::string::npos) << r.err;
}

// Ctrl-C once: no file is started any more, the running ones finish. Twice: the running ones
// are ended and their temporary outputs removed. Never a partial file under an output name.
TEST(Batch, InterruptStopsSchedulingThenRemovesTemporaryOutputs) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    for (int s = 1; s <= 6; ++s)
        synth(dir / ("in/f" + std::to_string(s) + ".sao"),
              {"--records", "150", "--vary", "--seed", std::to_string(s)});
    struct Case {
        const char* name;
        const char* signals;  // shell commands after the start
        int exit_code;        // as the shell reports it
    };
    const std::vector<Case> cases = {
        {"once", "sleep 0.5; kill -INT $p", 1},
        {"twice", "sleep 0.5; kill -INT $p; sleep 0.2; kill -INT $p", 128 + SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string("out-") + c.name);
        // With job control the program in the background takes SIGINT (not ignored).
        const std::string cmd = "set -m; cd " + e2e::quote(dir.path.string()) + " || exit 1; VORN_DATA=" +
                                e2e::quote(std::string(VORN_TEST_DATA) + ":" + VORN_BINARY_DIR) + " " +
                                e2e::quote(std::string(VORN_BINARY_DIR) + "/vorn") + " batch -j 2 -o " +
                                e2e::quote(out) + " --report " + e2e::quote(out + ".csv") +
                                " in 2>err.txt & p=$!; " + c.signals + "; wait $p; echo $? > rc.txt";
        ASSERT_EQ(std::system(("bash -c " + e2e::quote(cmd)).c_str()), 0);
        EXPECT_EQ(std::stoi(e2e::slurp(dir / "rc.txt")), c.exit_code) << e2e::slurp(dir / "err.txt");
        std::size_t kept = 0;
        if (fs::exists(out)) {
            for (const auto& e : fs::directory_iterator(out)) {
                const std::string name = e.path().filename().string();
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
                EXPECT_EQ(e2e::read_records(e2e::slurp(e.path().string()), [](int) {}), 150) << name;
                ++kept;
            }
        }
        if (c.exit_code == 1) {
            EXPECT_GE(kept, 1u);
            EXPECT_LT(kept, 6u);
            const auto rep = read_report(out + ".csv");
            EXPECT_EQ(std::count_if(rep.begin(), rep.end(), [](const auto& r) { return r.second[5] == "not started"; }),
                      static_cast<long>(6 - kept));
        } else {
            EXPECT_EQ(kept, 0u);
        }
    }
}

}  // namespace
