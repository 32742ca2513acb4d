// `vorn batch` against single-file runs of the same program: outputs, console messages, fault
// reports and exit statuses per file; usage errors; --resume.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>

#include "common/text_fields.h"
#include "state/runstate.h"
#include "state/slots.h"
#include "run/temp_files.h"
#include "e2e/e2e_util.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;
namespace fs = std::filesystem;

// The tests rely on this file holding at least two records, each starting on a new line with "FE":
// make_archive and the resume test search for the second such line to damage or cut there.
const std::string EXAMPLE = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";

// The function returns nothing because ASSERT_EQ needs a void function. A failed assertion leaves
// only this helper: the caller runs on without the file, though the test is marked as failed. The
// generator's own output is discarded, so the command shown is the clue to what went wrong.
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
    // Every file of the sample folder goes in, so adding a sample there also changes the input
    // count that EveryFileAsItsSingleRun asserts.
    for (const auto& e : fs::directory_iterator(fs::path(VORN_TEST_DATA) / "sao"))
        fs::copy_file(e.path(), in / "real" / e.path().filename());
    synth((in / "synth" / "day.sao").string(), {"--records", "6", "--vary", "--seed", "3"});
    // The upper-case extension and the extra folder level are deliberate: this file is listed
    // among the inputs, so the batch has to find it with its default globs and recreate synth/deep
    // below the output folder.
    synth((in / "synth" / "deep" / "night.SAO").string(),
          {"--records", "3", "--vary", "--seed", "9", "--time", "2014-300T03:30", "--station", "-30,20"});
    const std::string text = e2e::slurp(EXAMPLE);
    // Multiplying before dividing keeps the integer arithmetic exact enough: a text of 1000
    // characters is cut to 600, whereas 3 / 5 on its own would be 0.
    e2e::write_file((in / "damaged" / "cut.sao").string(), text.substr(0, text.size() * 3 / 5));
    std::string bad = text;
    // The inner search finds the first record start, and the outer one begins a character later,
    // so it finds the second. The result is the position of the newline, hence the + 1 below. Two
    // characters replace two, so the rest of the file keeps its offsets.
    const std::size_t second = bad.find("\nFE", bad.find("\nFE") + 1);
    bad.replace(second + 1, 2, "QQ");
    e2e::write_file((in / "damaged" / "preface.sao").string(), bad);
    e2e::write_file((in / "notes.txt").string(), "not an SAO file\n");  // not matched by the globs

    // The list is read back from the disk, so it holds what was really created. Paths are relative
    // to the input folder because the outputs must repeat them below the output folder.
    std::vector<std::string> rel;
    for (const auto& e : fs::recursive_directory_iterator(in))
        if (e.is_regular_file() && e.path().extension() != ".txt")
            rel.push_back(fs::relative(e.path(), in).string());
    // Directory iteration has no defined order; sorting makes the order of the single runs and of
    // their trace messages repeatable.
    std::sort(rel.begin(), rel.end());
    return rel;
}

// Console text of each input from the batch's standard output ("==> INPUT <==" blocks).
std::map<std::string, std::string> console_blocks(const std::string& out) {
    std::map<std::string, std::string> blocks;
    // Points at the text of the block being read. Later insertions do not move the elements of a
    // std::map, so the pointer stays valid while blocks are added.
    std::string* cur = nullptr;
    std::istringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        // A header needs four characters in front, four behind and a name between them. "==>
        // in/a.sao <==" has 16 characters, so substr(4, 8) gives "in/a.sao". The length test keeps
        // out "==> <==", where the two marks share a space and size() - 8 would wrap around.
        if (line.rfind("==> ", 0) == 0 && line.size() > 8 && line.compare(line.size() - 4, 4, " <==") == 0) {
            // The subscript creates the entry at once, so a header with no text after it still
            // shows up as an empty block, and a repeated header would add to the same block.
            cur = &blocks[line.substr(4, line.size() - 8)];
            continue;
        }
        EXPECT_NE(cur, nullptr) << "console text outside a file's block: " << line;
        // getline drops the line end, so it is put back. The result therefore ends in a newline,
        // and it can equal a single run's output only if that does too.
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
    // The tests pick columns by position: 1 output, 2 records, 3 and 4 with and without a profile,
    // 5 the reasons, 6 exit status or a word such as "skipped", 7 first error. A column added or
    // moved here has to be followed in those indexes.
    EXPECT_EQ(line, "input,output,records,with_profile,without_profile,without_profile_why,exit_status,first_error,"
                    "seconds,trace_fit_checked,trace_fit_poor");
    while (std::getline(ss, line)) {
        const std::vector<std::string> f = vorn::csv_split(line);
        EXPECT_EQ(f.size(), 11u) << line;
        // Rows are keyed by the input path as the batch was given it. A second row for the same
        // input would replace the first, so the size of the map counts distinct inputs.
        rows[f[0]] = f;
    }
    return rows;
}

// One setup run both ways. Since single runs take DHSTEP and QPTOL as positions and the batch
// takes them as options, the two argument lists have to be kept equal in meaning by hand.
struct Case {
    const char* name;
    const char* jobs;
    std::vector<std::string> batch_args;
    std::vector<std::string> single_args;  // options and DHSTEP QPTOL of the single runs
    // The program's own folder: "" the build's (the tables beside it); "bare" the program alone
    // (console messages on the missing tables); "bad" beside a cut TECCOF.BIN (a report on it).
    const char* program_folder;
};

// The single run is the reference: no expected output is stored, so a change of the numerical
// results does not break this test, while a difference between batch and single run does.
TEST(Batch, EveryFileAsItsSingleRun) {
    // The first case fixes what the batch defaults must be, since the single runs spell out 1 and
    // 0.01 where the batch gets nothing. The third uses the "--name=value" form of the options,
    // the second the form with separate words.
    const std::vector<Case> cases = {
        {"one job, defaults", "1", {}, {"1", "0.01"}, ""},
        {"eight jobs, keep going, other steps", "8", {"--keep-going", "--dhstep", "5", "--qptol", "0.001"},
         {"--keep-going", "5", "0.001"}, ""},
        {"eight jobs, no tables beside the program", "8", {"--dhstep=2", "--qptol=0"}, {"2", "0"}, "bare"},
        {"eight jobs, a cut table beside the program", "8", {}, {"1", "0.01"}, "bad"},
    };
    TempDir dir;
    const std::vector<std::string> inputs = make_archive(dir);
    // Five inputs come from make_archive itself (example, day, night, cut, preface), so the sample
    // folder has to supply three.
    ASSERT_EQ(inputs.size(), 8u);
    for (const char* folder : {"bare", "bad"}) {
        fs::create_directories(dir.path / folder);
        fs::copy_file(std::string(VORN_BINARY_DIR) + "/vorn", dir.path / folder / "vorn");
    }
    const std::string table = e2e::slurp(std::string(VORN_BINARY_DIR) + "/TECCOF.BIN");
    // The last 10 bytes are missing, so the table is present but incomplete, unlike in the "bare"
    // folder where it is absent. The other table is copied whole, which leaves this one as the
    // only malformed table.
    e2e::write_file(dir / "bad/TECCOF.BIN", table.substr(0, table.size() - 10));
    fs::copy_file(std::string(VORN_BINARY_DIR) + "/B0B1DT.BIN", dir.path / "bad" / "B0B1DT.BIN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.program_folder;
        const std::string program = folder.empty() ? "" : dir / (folder + "/vorn");
        const std::string data = folder.empty() ? "" : VORN_TEST_DATA;
        // The name joins the job count and the program folder: out-1, out-8, out-8bare and
        // out-8bad. They differ, so no case meets the outputs of an earlier one; a new case with
        // the same pair would.
        const std::string out = dir / (std::string("out-") + c.jobs + folder);
        std::vector<std::string> args = {"batch", "-j", c.jobs, "-o", out, "--report", out + ".csv"};
        args.insert(args.end(), c.batch_args.begin(), c.batch_args.end());
        args.push_back(dir / "in");
        const RunResult b = e2e::run_vorn(dir, args, data, program);
        EXPECT_EQ(b.exit_code, 1) << b.err;  // the cut file fails in every case
        // A build with the thread sanitizer reports data races on standard error, so the runs with
        // eight jobs also serve as a race check there. In other builds this holds trivially.
        EXPECT_EQ(b.err.find("ThreadSanitizer"), std::string::npos) << b.err;
        const auto blocks = console_blocks(b.out);
        const auto report = read_report(out + ".csv");
        // Failed inputs must have a row too, not only those that gave an output.
        EXPECT_EQ(report.size(), inputs.size());

        for (const std::string& rel : inputs) {
            SCOPED_TRACE(rel);
            const std::string in = dir / ("in/" + rel);
            const std::string single_out = dir / "single.sao";
            // The same output name serves all the single runs. Without the removal, an input that
            // yields no output would appear to have the one left by the input before it.
            fs::remove(single_out);
            std::vector<std::string> sargs;
            // Two passes over the same list put the arguments in the single run's order: options
            // first, then input and output, then the positional numbers. {"--keep-going", "5",
            // "0.001"} becomes --keep-going IN OUT 5 0.001.
            for (const auto& a : c.single_args)
                if (a.rfind("--", 0) == 0) sargs.push_back(a);
            sargs.push_back(in);
            sargs.push_back(single_out);
            for (const auto& a : c.single_args)
                if (a.rfind("--", 0) != 0) sargs.push_back(a);
            const RunResult s = e2e::run_vorn(dir, sargs, data, program);

            const std::string batch_out = out + "/" + rel;
            // Whether a damaged input leaves an output is not assumed here, only that both ways of
            // running agree on it.
            ASSERT_EQ(fs::exists(batch_out), fs::exists(single_out));
            if (fs::exists(single_out)) {
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files.
                EXPECT_TRUE(e2e::slurp(batch_out) == e2e::slurp(single_out));
            }
            const auto blk = blocks.find(in);
            // A file that printed nothing may have no block at all, which counts as empty text.
            EXPECT_EQ(blk == blocks.end() ? std::string() : blk->second, s.out);
            // The batch's standard error carries the messages of all files and its own summary, so
            // the single run's text is only searched for. It must appear in one piece, which also
            // shows that parallel jobs do not mix their messages. Empty text is found at once.
            EXPECT_NE(b.err.find(s.err), std::string::npos) << "single run:\n" << s.err;
            const auto row = report.find(in);
            ASSERT_NE(row, report.end());
            EXPECT_EQ(row->second[1], batch_out);
            EXPECT_EQ(row->second[6], std::to_string(s.exit_code));
            // The first line without its newline. When the single run reported nothing, find gives
            // npos, substr returns the empty text, and the report's column must be empty as well.
            EXPECT_EQ(row->second[7], s.err.substr(0, s.err.find('\n')));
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
    // Exit status 2 stands for a command line that cannot be run and 1 for a batch that ran into a
    // refusal. The last row is the only one of the second kind: its arguments are well formed, and
    // the clash shows only when input and output paths are compared.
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
    // Kept because the last row aims the batch at its own input, which must come through
    // unchanged.
    const std::string before = e2e::slurp(dir / "in/a.sao");
    for (const U& u : table) {
        const RunResult r = e2e::run_vorn(dir, u.args);
        EXPECT_EQ(r.exit_code, u.exit_code) << u.args.back() << "\n" << r.err;
        // Help that was asked for goes to standard output, while complaints go to standard error.
        EXPECT_NE((u.exit_code == 0 ? r.out : r.err).find(u.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(e2e::slurp(dir / "in/a.sao"), before);
    // The rows naming this folder all end with status 2 or show help, so the command line and the
    // inputs have to be checked before the output folder is created.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Batch, ResumeSkipsOnlyCompleteNewerOutputs) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    // Three copies of one file should give the same output, so a single reference text serves for
    // all of them.
    for (const char* n : {"a.sao", "b.sao", "c.sao"}) fs::copy_file(EXAMPLE, dir.path / "in" / n);
    const std::vector<std::string> args = {"batch", "-j", "3", "--resume", "-o", dir / "out",
                                           "--report", dir / "r.csv", dir / "in"};
    // Temporary files beside the outputs: of an ended process (removed), of a live one and of
    // a name that is no output of the batch (both kept).
    fs::create_directories(dir.path / "out");
    // The names follow the pattern .OUTPUT.vorn-PID.tmp. Process 1 exists on any running Unix
    // system, so it stands for a live owner; 999999 stands for an ended one. The flag tells
    // whether the file must survive the run.
    const std::vector<std::pair<std::string, bool>> temps = {
        {"out/.a.sao.vorn-999999.tmp", false}, {"out/.a.sao.vorn-1.tmp", true}, {"out/.z.sao.vorn-999999.tmp", true}};
    for (const auto& [name, kept] : temps) e2e::write_file(dir / name, "partial");
    // With --resume but no outputs yet, all three files have to be processed; this run also makes
    // the outputs that the second one judges.
    ASSERT_EQ(e2e::run_vorn(dir, args).exit_code, 0);
    for (const auto& [name, kept] : temps) EXPECT_EQ(fs::exists(dir / name), kept) << name;
    const std::string good = e2e::slurp(dir / "out/a.sao");

    // b: input newer than its output; c: output with fewer records than the input.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "out/b.sao").c_str(), times, 0), 0);
    times[0] = times[1] = {std::time(nullptr) + 100, 0};
    // The second element of times is the modification time. Setting it 100 seconds ahead puts the
    // input clearly after its output, whatever the file system's time resolution.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in/b.sao").c_str(), times, 0), 0);
    // Keeps the text up to the newline in front of the second "FE" line, that is the first record
    // alone. The rewritten file is also newer than its input, so comparing times would not be
    // enough to have it redone.
    e2e::write_file(dir / "out/c.sao", good.substr(0, good.find("\nFE", good.find("\nFE") + 1)));

    const RunResult r = e2e::run_vorn(dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto rep = read_report(dir / "r.csv");
    // Only a.sao was left alone. Status "0" for the other two means that they were run again, and
    // the comparison below shows that their outputs are whole again.
    EXPECT_EQ(rep.at(dir / "in/a.sao")[6], "skipped");
    EXPECT_EQ(rep.at(dir / "in/b.sao")[6], "0");
    EXPECT_EQ(rep.at(dir / "in/c.sao")[6], "0");
    for (const char* n : {"a.sao", "b.sao", "c.sao"}) EXPECT_TRUE(e2e::slurp(dir / ("out/" + std::string(n))) == good) << n;
    EXPECT_NE(r.err.find("1 skipped"), std::string::npos) << r.err;
}

// Ctrl-C once: no file is started any more, the running ones finish. Twice: the running ones
// are ended and their temporary outputs removed. Never a partial file under an output name.
TEST(Batch, InterruptStopsSchedulingThenRemovesTemporaryOutputs) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    // Six files of 150 records for two jobs are meant to outlast the half second before the first
    // signal. Fewer or smaller files could all be finished by then, and the checks on the number
    // kept would fail.
    for (int s = 1; s <= 6; ++s)
        synth(dir / ("in/f" + std::to_string(s) + ".sao"),
              {"--records", "150", "--vary", "--seed", std::to_string(s)});
    struct Case {
        const char* name;
        const char* signals;  // shell commands after the start
        int exit_code;        // as the shell reports it
    };
    // A shell reports a process ended by signal n as 128 + n, so two interrupts give 130 with
    // SIGINT being 2. After a single interrupt the program ends by itself with status 1.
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
        // The last command of the script is an echo, so the status here only tells whether the
        // script itself worked. The program's own status travels through rc.txt.
        ASSERT_EQ(std::system(("bash -c " + e2e::quote(cmd)).c_str()), 0);
        EXPECT_EQ(std::stoi(e2e::slurp(dir / "rc.txt")), c.exit_code) << e2e::slurp(dir / "err.txt");
        std::size_t kept = 0;
        // Two early interrupts may end the batch before it has made its output folder.
        if (fs::exists(out)) {
            for (const auto& e : fs::directory_iterator(out)) {
                const std::string name = e.path().filename().string();
                if (name.rfind(".vorn-batch.", 0) == 0) continue;  // the lock and the manifest
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
                // The callback does nothing; only the returned record count matters. Any output
                // under its final name must hold all 150 records of its input.
                EXPECT_EQ(e2e::read_records(e2e::slurp(e.path().string()), [](int) {}), 150) << name;
                ++kept;
            }
        }
        if (c.exit_code == 1) {
            // Both bounds depend on timing: at least one file must have started within the half
            // second and then been allowed to finish, and at least one must still have been
            // waiting.
            EXPECT_GE(kept, 1u);
            EXPECT_LT(kept, 6u);
            const auto rep = read_report(out + ".csv");
            // Files never started still get a row, so the report accounts for all six: with 2
            // outputs kept, 4 rows must say "not started".
            EXPECT_EQ(std::count_if(rep.begin(), rep.end(), [](const auto& r) { return r.second[6] == "not started"; }),
                      static_cast<long>(6 - kept));
        } else {
            // The files in progress were ended and none had been completed before, which again
            // relies on a file taking longer than the 0.7 seconds up to the second signal.
            EXPECT_EQ(kept, 0u);
        }
    }
}

}  // namespace

namespace {

// Records of an output file: (status word 2, profile table present) for each.
std::vector<std::pair<int, bool>> written_statuses(const std::string& path) {
    // Values are copied out inside the callback, because each record is looked up in the one
    // shared run state rather than handed over.
    std::vector<std::pair<int, bool>> v;
    e2e::read_records(e2e::slurp(path), [&](int) {
        const bool table = vorn::rs().SAOREC.IDFI(vorn::GROUP_PROFILE_HEIGHTS) > 0 &&
                           vorn::rs().SAOREC.IDFI(vorn::GROUP_PROFILE_FREQUENCIES) > 0;
        // A group's IDFI entry is its element count, so word 2 is read only when the record
        // carries at least two flags. Records with fewer give -1, which is kept apart from the
        // status words.
        const int status = vorn::rs().SAOREC.IDFI(vorn::GROUP_ANALYSIS_FLAGS) >= 2 ? vorn::rs().SAOREC.IAFLAG(2) : -1;
        v.emplace_back(status, table);
    });
    return v;
}

// std::stol throws when the text does not begin with a number, so an empty count column fails the
// test instead of passing as 0.
long to_long(const std::string& s) { return std::stol(s); }

}  // namespace

// "With a profile" is what the outputs hold: status 2 and a profile table; the others are
// counted by their status. Checked against the written records of a real day, with and without
// tables, and on a disk that fills up (never more with a profile than records).
TEST(Batch, CountsRecordsWithAProfileAsWritten) {
    TempDir dir;
    const std::string day = std::string(VORN_TEST_DATA) + "/archive/TR169_2020095";
    struct C {
        const char* name;
        std::vector<std::string> options;
        bool small_disk;
    };
    // The second case asks for no profile table, so even records whose inversion succeeded must
    // count as being without a profile. The third sets the counts against outputs that could not
    // all be written.
    const std::vector<C> cases = {
        {"defaults", {}, false},
        {"no table", {"--dhstep", "0"}, false},
        {"a disk that fills up", {}, true},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives out-d, out-0 and out-disk, a separate folder for each case. The last one is also
        // where the small disk is mounted.
        const std::string out = dir / (std::string("out-") + (c.small_disk ? "disk" : c.options.empty() ? "d" : "0"));
        std::unique_ptr<e2e::SmallDisk> disk;
        if (c.small_disk) {
            disk = std::make_unique<e2e::SmallDisk>(out, "size=400k");
            // Where the disk cannot be mounted, for example for want of privileges, this case is
            // passed over and the others still count.
            if (!disk->mounted) continue;
        }
        std::vector<std::string> args = {"batch", "-j", "4", "-o", out, "--report", dir / "r.csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(day);
        const RunResult r = e2e::run_vorn(dir, args);
        EXPECT_EQ(r.exit_code, c.small_disk ? 1 : 0) << r.err;
        long records = 0, with = 0, without = 0;
        std::map<std::string, long> why;
        for (const auto& [in, row] : read_report(dir / "r.csv")) {
            SCOPED_TRACE(in);
            const long n = to_long(row[2]), w = to_long(row[3]), wo = to_long(row[4]);
            EXPECT_EQ(n, w + wo);
            records += n, with += w, without += wo;
            if (c.small_disk) {
                // The records counted are those of the output that stays.
                EXPECT_EQ(n, fs::exists(row[1]) ? e2e::count_records(e2e::slurp(row[1])) : 0);
                // Which files fit on the disk is not fixed with four jobs, so the split by status
                // is checked only in the other cases.
                continue;
            }
            long expect_with = 0;
            std::map<int, long> expect_without;
            for (const auto& [status, table] : written_statuses(row[1])) {
                // Both conditions are needed. A record with status 2 but no table goes to the
                // other side and is counted there under status 2, which is how --dhstep 0 gives
                // reasons such as "4 status 2".
                if (status == 2 && table) ++expect_with;
                else ++expect_without[status];
            }
            EXPECT_EQ(w, expect_with);
            std::string reasons;
            for (const auto& [status, k] : expect_without)
                reasons += (reasons.empty() ? "" : ", ") + std::to_string(k) + " status " + std::to_string(status);
            if (expect_without.size() == 1) {  // (reasons of several statuses are sorted by count)
                // Only the beginning is compared, so the report may add further words after the
                // count and status.
                EXPECT_EQ(row[5].substr(0, reasons.size()), reasons) << row[5];
            }
            if (!c.options.empty()) {
                EXPECT_EQ(w, 0);
            }
        }
        if (!c.small_disk) {
            // The total over all files of the folder. It would expose a file left out, which the
            // checks row by row cannot.
            EXPECT_EQ(records, 96);
            EXPECT_GT(without, 0);
            if (c.options.empty()) {
                EXPECT_GT(with, 0);
            }
        }
        // The closing line has to agree with the sums over the report's rows, on the full disk as
        // well.
        EXPECT_NE(r.err.find("vorn batch: " + std::to_string(records) + " records, " + std::to_string(with) +
                             " with a profile, " + std::to_string(without) + " without"),
                  std::string::npos)
            << r.err;
    }
}

// A single run's closing line on a terminal says the same.
TEST(Batch, SingleRunClosingLineCountsRecordsWithAProfile) {
    // The test harness captures output through files or pipes, so script(1) is used to give the
    // program a terminal.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    TempDir dir;
    synth(dir / "in.sao", {"--records", "320", "--vary", "--seed", "4"});
    // script passes on what the program writes to its terminal. The inner redirection discards
    // standard output, so the line looked for below has to come from standard error; the final
    // /dev/null takes the recording script would otherwise keep.
    const std::string cmd = "VORN_DATA=" + e2e::quote(std::string(VORN_TEST_DATA) + ":" + VORN_BINARY_DIR) +
                            " script -qec " +
                            e2e::quote(e2e::command_line(std::string(VORN_BINARY_DIR) + "/vorn",
                                                         {"in.sao", "out.sao", "1", "0.01"}) +
                                       " >/dev/null") +
                            " /dev/null";
    const RunResult r = e2e::run_command(dir, cmd);
    long with = 0;
    // The condition adds 1 or 0, by the same rule as in the test above: status 2 together with a
    // table.
    for (const auto& [status, table] : written_statuses(dir / "out.sao")) with += status == 2 && table;
    EXPECT_NE(r.out.find("vorn: 320 records, " + std::to_string(with) + " with a profile, " +
                         std::to_string(320 - with) + " without"),
              std::string::npos)
        << r.out;
}

// --resume skips an output only when the manifest vouches for it: the same input, settings and
// version, a normal end, and the file as it was written. Everything else is redone; a file vorn
// did not write is still refused.
TEST(Batch, ResumeRedoesWhatTheManifestDoesNotVouchFor) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    const std::string text = e2e::slurp(EXAMPLE);
    struct C {
        const char* name;
        // Called between the two runs with the paths of the case's input and output.
        std::function<void(const std::string& in, const std::string& out)> change;
        const char* status;  // on the run with --resume
    };
    // The expected words mean: "skipped" for an output still vouched for, "0" for one made again,
    // "2" for a refusal to overwrite a foreign file, and "1" for an input that fails again.
    const std::vector<C> cases = {
        {"unchanged", [](const std::string&, const std::string&) {}, "skipped"},
        {"output cut short",
         [](const std::string&, const std::string& out) {
             // The output must be longer than 2000 bytes; for a shorter one the subtraction would
             // wrap around and the text would stay whole.
             const std::string t = e2e::slurp(out);
             e2e::write_file(out, t.substr(0, t.size() - 2000));
         },
         "0"},
        {"one output byte changed",
         [](const std::string&, const std::string& out) {
             std::string t = e2e::slurp(out);
             // Swaps the middle byte for one that surely differs: '1' becomes '2', anything else
             // becomes '1'. The length stays the same, so a check of the size alone would not
             // notice.
             t[t.size() / 2] = t[t.size() / 2] == '1' ? '2' : '1';
             e2e::write_file(out, t);
         },
         "0"},
        {"output removed", [](const std::string&, const std::string& out) { fs::remove(out); }, "0"},
        {"input touched",
         [](const std::string& in, const std::string&) {
             struct timespec times[2] = {{0, UTIME_NOW}, {std::time(nullptr) + 100, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
         },
         "0"},
        {"station file copied into the output folder",
         [](const std::string& in, const std::string& out) { fs::copy_file(in, out, fs::copy_options::overwrite_existing); },
         "2"},
        {"the run failed", [](const std::string&, const std::string&) {}, "1"},
    };
    // Case k owns the file fk.sao, so a new case needs only a new row. All inputs are the same
    // text except that of the failing case.
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const bool fails = std::string(cases[k].name) == "the run failed";
        e2e::write_file(dir / ("in/f" + std::to_string(k) + ".sao"), fails ? text.substr(0, text.size() * 3 / 5) : text);
    }
    const std::vector<std::string> first = {"batch", "-j", "3", "-o", dir / "out", dir / "in"};
    // Status 1 comes from the cut input alone; the other files are finished and entered in the
    // manifest.
    ASSERT_EQ(e2e::run_vorn(dir, first).exit_code, 1);
    const std::string good = e2e::slurp(dir / "out/f0.sao");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::string n = "f" + std::to_string(k) + ".sao";
        cases[k].change(dir / ("in/" + n), dir / ("out/" + n));
    }
    const RunResult r = e2e::run_vorn(dir, {"batch", "-j", "3", "--resume", "-o", dir / "out", "--report",
                                            dir / "r.csv", dir / "in"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto rep = read_report(dir / "r.csv");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const std::string n = "f" + std::to_string(k) + ".sao";
        EXPECT_EQ(rep.at(dir / ("in/" + n))[6], cases[k].status);
        // A refused file keeps the station file's text and a failed one has no good output, so
        // only files skipped or redone are compared with the reference.
        if (std::string(cases[k].status) == "0" || std::string(cases[k].status) == "skipped") {
            EXPECT_TRUE(e2e::slurp(dir / ("out/" + n)) == good);
        }
    }
    // Other settings: nothing is up to date.
    const RunResult other = e2e::run_vorn(dir, {"batch", "--resume", "--force", "--dhstep", "10", "--qptol", "0",
                                                "-o", dir / "out", "--report", dir / "r.csv", dir / "in"});
    // The cut input still fails here, which is why the status is not 0.
    EXPECT_EQ(other.exit_code, 1) << other.err;
    for (const auto& [in, row] : read_report(dir / "r.csv")) EXPECT_NE(row[6], "skipped") << in;
}

// One batch per output folder: a second one stops (exit 1) naming the holder; --shared batches
// of the same settings work side by side; a holder that is gone blocks nothing. The holder here
// is this test process, which takes the lock as a batch does.
TEST(Batch, OneBatchPerOutputFolder) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    fs::copy_file(EXAMPLE, dir.path / "in" / "a.sao");
    const std::string out = dir / "out";
    ASSERT_EQ(e2e::run_vorn(dir, {"batch", "-o", out, dir / "in"}).exit_code, 0);
    // The line a batch of the default settings leaves in the lock file.
    const std::string line = e2e::slurp(out + "/.vorn-batch.lock");
    ASSERT_NE(line.find('\t'), std::string::npos) << line;
    // The text from the tab on is kept, tab included, so putting another process number in front
    // gives a line with the very settings of a default batch.
    const std::string host_settings = line.substr(line.find('\t'));
    const std::string me = std::to_string(::getpid());
    struct C {
        const char* name;
        int hold;              // 0 none, LOCK_EX or LOCK_SH
        std::string listed;    // the lock file's text
        std::vector<std::string> options;
        int exit_code;
        std::string says;
    };
    // The pairs cover both lock kinds against both kinds of newcomer. Other settings matter only
    // when both sides share; against an exclusive holder the message is about the holder. In the
    // last row the file names a process but nobody holds the lock, so the text alone must not
    // block a batch.
    const std::vector<C> cases = {
        {"held", LOCK_EX, me + host_settings, {}, 1, "is in use by another batch (process " + me + ")"},
        {"held, other settings", LOCK_EX, me + host_settings, {"--dhstep", "10"}, 1, "(process " + me + ")"},
        {"shared, same settings", LOCK_SH, me + host_settings, {"--shared"}, 0, ""},
        {"shared, other settings", LOCK_SH, me + host_settings, {"--shared", "--dhstep", "10"}, 1,
         "in use by a batch of other settings (process " + me + ":"},
        {"shared, joined by a batch that does not share", LOCK_SH, me + host_settings, {}, 1,
         "is in use by another batch (process " + me + ")"},
        {"held exclusively, a shared batch", LOCK_EX, me + host_settings, {"--shared"}, 1,
         "is in use by a batch that does not share it (process " + me + ")"},
        {"the holder is gone", 0, "999999" + host_settings, {}, 0, ""},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that the listed process does not depend on what an
        // earlier batch left in the file.
        e2e::write_file(out + "/.vorn-batch.lock", c.listed);
        // A flock lock belongs to the open file, so the batch, which opens the file for itself,
        // conflicts with it like with any other process. O_CLOEXEC keeps this descriptor from
        // being passed on to the program started below.
        const int fd = ::open((out + "/.vorn-batch.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (c.hold != 0) {
            ASSERT_EQ(::flock(fd, c.hold), 0);
        }
        std::vector<std::string> args = {"batch", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "in");
        const RunResult r = e2e::run_vorn(dir, args);
        ::close(fd);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.exit_code != 0) {
            // Three pieces are checked apart: the folder, the reason with the holder's number, and
            // the statement that no file was processed.
            EXPECT_NE(r.err.find("vorn batch: the output folder '" + out + "' is in use by "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("; nothing was run"), std::string::npos) << r.err;
        }
    }
}

// Outputs are named by the inputs' paths as walked, links never resolved, and never land
// outside the output folder: links inside the input folder, links pointing out of it, absolute
// links; a link in the output folder that leads out fails that file.
TEST(Batch, OutputsStayInsideTheOutputFolder) {
    TempDir dir;
    const fs::path a = dir.path / "a";
    fs::create_directories(a / "store");
    fs::create_directories(a / "archive/day");
    fs::create_directories(a / "archive/other");
    fs::create_directories(a / "archive/sub");
    fs::create_directories(a / "elsewhere");
    fs::copy_file(EXAMPLE, a / "store/X.SAO");
    fs::copy_file(EXAMPLE, a / "archive/other/I.SAO");
    fs::copy_file(EXAMPLE, a / "archive/sub/Z.SAO");
    // A relative link is resolved from the folder it lies in: from archive/day, two steps up lead
    // to a, and so to a/store/X.SAO.
    fs::create_symlink("../../store/X.SAO", a / "archive/day/X.SAO");  // points out of the folder walked
    fs::create_symlink("../other/I.SAO", a / "archive/day/I.SAO");     // points inside it
    fs::create_symlink(a / "store/X.SAO", a / "archive/day/A.SAO");    // absolute
    fs::create_directories(a / "results/run1");
    // From results/run1 this leads to a/elsewhere. The output of archive/sub/Z.SAO would pass
    // through it, so that file alone has to fail.
    fs::create_symlink("../../elsewhere", a / "results/run1/sub");  // leads out of the output folder
    TempDir wd;
    const RunResult r = e2e::run_command(
        wd, "cd " + e2e::quote(a.string()) + " && VORN_DATA=" + e2e::quote(std::string(VORN_TEST_DATA) + ":" + VORN_BINARY_DIR) +
                " " + e2e::command_line(std::string(VORN_BINARY_DIR) + "/vorn", {"batch", "-o", "results/run1", "archive"}));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // I.SAO is also reached through a plain folder, so its output can serve as the reference for
    // the three linked names, which all lead to copies of the same example.
    const std::string good = e2e::slurp(a / "results/run1/other/I.SAO");
    ASSERT_FALSE(good.empty());
    for (const char* name : {"day/X.SAO", "day/I.SAO", "day/A.SAO"}) {
        EXPECT_TRUE(e2e::slurp((a / "results/run1" / name).string()) == good) << name;
    }
    // This is where an output would land if the link's own text were used for its name:
    // results/run1/day followed by ../../store gives results/store.
    EXPECT_FALSE(fs::exists(a / "results/store"));
    EXPECT_TRUE(fs::is_empty(a / "elsewhere"));
    EXPECT_NE(r.err.find("the output 'results/run1/sub/Z.SAO' of 'archive/sub/Z.SAO' is not written: a link leads it "
                         "out of the output folder"),
              std::string::npos)
        << r.err;
}

// --files-from: blank lines skipped, a missing listed file fails alone; NUL-separated lists.
TEST(Batch, FileListsOfLinesAndOfNulSeparatedPaths) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    fs::copy_file(EXAMPLE, dir.path / "in" / "a.sao");
    fs::copy_file(EXAMPLE, dir.path / "in" / "b c.sao");
    struct C {
        const char* name;
        std::string list;
        std::vector<std::string> options;  // before the list's name
        int exit_code;
        std::vector<std::string> outputs;
        const char* says;
    };
    // The terminators are added as single characters because a string literal would end at the
    // first NUL. The result has 20 bytes: 8 and 10 for the names and one after each.
    const std::string nul_list = std::string("in/a.sao") + '\0' + "in/b c.sao" + '\0';
    // The first list mixes CRLF and LF line ends with lines of only blanks, and a name with a
    // space inside that must stay whole. In the last row the NUL bytes are noticed and the message
    // points to the right option.
    const std::vector<C> cases = {
        {"lines, blank ones", "in/a.sao\r\n\n   \n\t\nin/b c.sao\n", {"--files-from"}, 0, {"in/a.sao", "in/b c.sao"}, ""},
        {"a missing file", "in/a.sao\nin/gone.sao\nin/b c.sao\n", {"--files-from"}, 1, {"in/a.sao", "in/b c.sao"},
         "cannot open input file 'in/gone.sao'"},
        {"NUL-separated", nul_list, {"--files-from0"}, 0, {"in/a.sao", "in/b c.sao"}, ""},
        {"NUL-separated with -0", nul_list, {"-0", "--files-from"}, 0, {"in/a.sao", "in/b c.sao"}, ""},
        {"NUL-separated without -0", nul_list, {"--files-from"}, 2, {}, "--files-from0"},
    };
    int k = 0;
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the files counted below are those of this case
        // alone.
        const std::string out = "out" + std::to_string(k++);
        e2e::write_file(dir / "list", c.list);
        std::vector<std::string> args = {"batch", "-o", out, "--report", "r.csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("list");
        const RunResult r = e2e::run_vorn(dir, args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // An empty text is found at position 0, so cases without a message pass here.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        std::vector<std::string> made;
        // A refused list leaves no folder, and the empty result then matches the empty
        // expectation. Otherwise the batch's own lock and manifest files are left out of the list.
        if (fs::exists(dir / out))
            for (const auto& e : fs::recursive_directory_iterator(dir / out))
                if (e.is_regular_file() && e.path().filename().string().rfind(".vorn-batch.", 0) != 0)
                    made.push_back(e.path().lexically_relative(dir / out).string());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, c.outputs);
        if (c.exit_code == 1) {
            EXPECT_EQ(read_report(dir / "r.csv").at("in/gone.sao")[6], "1");
        }
    }
}

// -j beyond the files and cores is capped; the signal-time registry grows to the runs that go
// on at once, so SIGTERM leaves no temporary file whatever -j says.
TEST(Batch, JobsAreCappedAndEveryRunningOutputIsRegistered) {
    // Works on the registry inside the test process, which has to be empty at the start for the
    // count below to match. A slot number of -1 would mean that a file found no room.
    vorn::reserve_temp_slots(3 * vorn::kTempSlots + 5);
    EXPECT_GE(vorn::temp_slot_capacity(), 3 * vorn::kTempSlots + 5);
    std::vector<int> slots;
    for (int i = 0; i < 3 * vorn::kTempSlots + 5; ++i) slots.push_back(vorn::register_temp_file("/tmp/z" + std::to_string(i)));
    EXPECT_EQ(std::count(slots.begin(), slots.end(), -1), 0);
    EXPECT_EQ(vorn::registered_temp_files().size(), slots.size());
    // Each slot has to be given back, or the names would stay registered for the rest of the test
    // process.
    for (int s : slots) vorn::unregister_temp_file(s);
    EXPECT_TRUE(vorn::registered_temp_files().empty());

    TempDir dir;
    fs::create_directories(dir.path / "in");
    for (int s = 1; s <= 2; ++s) fs::copy_file(EXAMPLE, dir.path / "in" / ("f" + std::to_string(s) + ".sao"));
    const RunResult r = e2e::run_vorn(dir, {"batch", "-j", "4096", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The two files bring the 4096 jobs down to 2, provided the machine has at least two cores.
    EXPECT_NE(r.err.find(", 2 jobs (as many as files and cores allow)"), std::string::npos) << r.err;

    // More files than the registry's first slots, all started at once when -j is not capped.
    const int files = vorn::kTempSlots + 8;
    // Generated once and then copied, which is quicker than generating each file; 40 records keep
    // the jobs busy until the signal comes.
    synth(dir / "one.sao", {"--records", "40", "--vary", "--seed", "5"});
    fs::create_directories(dir.path / "many");
    for (int i = 0; i < files; ++i) fs::copy_file(dir / "one.sao", dir.path / "many" / ("f" + std::to_string(i) + ".sao"));
    // Unlike the interrupt test this needs no job control, because a shell makes background
    // commands ignore SIGINT but not SIGTERM.
    const std::string cmd = "cd " + e2e::quote(dir.path.string()) + " || exit 1; VORN_DATA=" +
                            e2e::quote(std::string(VORN_TEST_DATA) + ":" + VORN_BINARY_DIR) + " " +
                            e2e::quote(std::string(VORN_BINARY_DIR) + "/vorn") + " batch -j 100 -o outm many 2>err.txt & p=$!; " +
                            "sleep 0.5; kill -TERM $p; wait $p; echo $? > rc.txt";
    ASSERT_EQ(std::system(("bash -c " + e2e::quote(cmd)).c_str()), 0);
    EXPECT_EQ(std::stoi(e2e::slurp(dir / "rc.txt")), 128 + SIGTERM) << e2e::slurp(dir / "err.txt");
    // The iterator throws if outm does not exist, so the batch must have created the folder before
    // the signal; an empty loop would otherwise hide a run that never got started.
    for (const auto& e : fs::recursive_directory_iterator(dir / "outm"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}
