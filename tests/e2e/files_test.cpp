// The user's files: what a run may replace, what it must keep, what it refuses before reading,
// and what it leaves behind when it is stopped by a fault, a full disk or a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "run/driver.h"
#include "run/temp_files.h"
#include "e2e_util.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::TempDir;
namespace fs = std::filesystem;

extern char** environ;

namespace {

using e2e::has;

std::string good_record(const std::string& station = "FILE STATION") {
    fixture::Sounding s;
    s.extras = false;
    s.station = station;
    fixture::fill(s);
    return e2e::record_text(5);
}

// The record with a NaN as its first characteristic (line 6 holds group 4): unusable.
std::string nan_record() {
    std::string r = good_record();
    std::size_t p = 0;
    for (int line = 1; line < 6; ++line) p = r.find('\n', p) + 1;
    r.replace(p, 8, "     NaN");
    return r;
}

// Files of a folder whose name holds ".vorn-" (temporary outputs).
std::vector<std::string> temp_files_in(const fs::path& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        if (has(e.path().filename().string(), ".vorn-")) v.push_back(e.path().filename().string());
    return v;
}

using e2e::data_folder;
using e2e::program_copy;

// The program started in `dir` with every signal at its default disposition (a shell leaves
// SIGINT and SIGQUIT ignored in a background job), standard output and error into files.
struct Child {
    pid_t pid = -1;
};

Child spawn_vorn(const TempDir& dir, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t def, none;
    sigemptyset(&def);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&def, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&at, &def);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const std::string exe = std::string(VORN_BINARY_DIR) + "/vorn";
    // Through the shell, for the working directory and a core-file limit of 0 (SIGQUIT).
    std::string cmd = "cd " + e2e::quote(dir.path.string()) + " && ulimit -c 0 && exec " + e2e::quote(exe);
    for (const auto& a : args) cmd += " " + e2e::quote(a);
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    Child c;
    if (posix_spawn(&c.pid, "/bin/sh", &fa, &at, const_cast<char**>(argv), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return c;
}

// Waits until a temporary output with some content shows up in `dir` (or the time is up).
bool wait_for_temp(const fs::path& dir, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& t : temp_files_in(dir)) {
            std::error_code ec;
            if (fs::file_size(dir / t, ec) > 0 && !ec) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A PID of a process that has ended.
pid_t ended_pid() {
    const pid_t p = fork();
    if (p == 0) _exit(0);
    int st = 0;
    waitpid(p, &st, 0);
    return p;
}

}  // namespace

// A run that stops before writing its first record renames nothing over an existing output:
// before, the empty temporary file replaced it (earlier results became a 0-byte file).
TEST(UserFiles, RunStoppedBeforeItsFirstRecordKeepsTheExistingOutput) {
    const std::string good = good_record();
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> left_out;  // data files missing
        const char* why;
    } cases[] = {
        {"unusable first record", nan_record() + good, {}, "not a finite number"},
        {"sunspot table missing", good + good, {"SUNSPT.ASC"}, "SUNSPT.ASC"},
        {"URSI file missing", good, {"URSI12.ASC"}, "URSI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        data_folder(dir.path / "data", c.left_out);
        e2e::write_file(dir / "good.sao", good + good);
        ASSERT_EQ(e2e::run_vorn(dir, {"good.sao", "out.sao"}).exit_code, 0);
        const std::string before = e2e::slurp(dir / "out.sao");
        ASSERT_FALSE(before.empty());
        e2e::write_file(dir / "in.sao", c.input);
        const std::string exe = program_copy(dir);
        auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"}, dir / "data", exe);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(has(r.err, "record 1")) << r.err;
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
        EXPECT_TRUE(has(r.err, "the existing 'out.sao' is kept as it was")) << r.err;
        EXPECT_EQ(e2e::slurp(dir / "out.sao"), before);
        EXPECT_TRUE(temp_files_in(dir.path).empty());
        // With no output before the run, none is made (before: a 0-byte file).
        r = e2e::run_vorn(dir, {"in.sao", "new.sao"}, dir / "data", exe);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "new.sao"));
        EXPECT_TRUE(temp_files_in(dir.path).empty());
    }
}

// OUTPUT naming the INPUT file is refused before anything is read (before: the input was
// replaced by the results, or shrank to the records before a fault).
TEST(UserFiles, OutputNamingTheInputIsRefused) {
    TempDir dir;
    const std::string text = good_record() + good_record();
    e2e::write_file(dir / "in.sao", text);
    fs::create_directory(dir.path / "sub");
    fs::create_hard_link(dir.path / "in.sao", dir.path / "hard.sao");
    fs::create_symlink("in.sao", dir.path / "soft.sao");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"in.sao", "in.sao"},
                                               {"in.sao", "./in.sao"},
                                               {"in.sao", "sub/../in.sao"},
                                               {"in.sao", dir / "in.sao"},
                                               {"in.sao", "hard.sao"},
                                               {"in.sao", "soft.sao", "1", "0.01"},
                                               {"soft.sao", "in.sao"}}) {
        SCOPED_TRACE(args[1]);
        auto r = e2e::run_vorn(dir, args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(has(r.err, "is the input file")) << r.err;
        EXPECT_FALSE(has(r.err, "record")) << r.err;  // nothing was read
        EXPECT_EQ(e2e::slurp(dir / "in.sao"), text);
        EXPECT_TRUE(fs::is_symlink(dir.path / "soft.sao"));
        EXPECT_TRUE(temp_files_in(dir.path).empty());
    }
    // Standard input and standard output are the same file as well.
    std::string cmd = "cd " + e2e::quote(dir.path.string()) + " && " + e2e::quote(std::string(VORN_BINARY_DIR) + "/vorn") +
                      " - in.sao < in.sao 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 2);
    cmd = "cd " + e2e::quote(dir.path.string()) + " && " + e2e::quote(std::string(VORN_BINARY_DIR) + "/vorn") +
          " in.sao - >> in.sao 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 2);
    EXPECT_EQ(e2e::slurp(dir / "in.sao"), text);
}

// `vorn a.SAO b.SAO c.SAO` (or `vorn *.SAO`) is a usage error with the hint to the batch form;
// before, b.SAO was overwritten by the results of a.SAO and c.SAO read as the number 0.
TEST(UserFiles, SeveralInputsAreAUsageError) {
    TempDir dir;
    const std::string a = good_record("A"), b = good_record("B"), c = good_record("C");
    e2e::write_file(dir / "a.SAO", a);
    e2e::write_file(dir / "b.SAO", b);
    e2e::write_file(dir / "c.SAO", c);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"a.SAO", "b.SAO", "c.SAO"},
                                               {"a.SAO", "b.SAO", "1", "c.SAO"},
                                               {"a.SAO", "b.SAO", "1", "0.01", "c.SAO"},
                                               {"a.SAO", "b.SAO", "", "0.01"}}) {
        SCOPED_TRACE(args.size());
        auto r = e2e::run_vorn(dir, args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(has(r.err, "to process several files use: vorn batch -o DIR FILE...")) << r.err;
        EXPECT_EQ(e2e::slurp(dir / "b.SAO"), b);
    }
    // A negative number is a number, not an option: DHSTEP -3 becomes 0.
    auto r = e2e::run_vorn(dir, {"a.SAO", "out.sao", "-3", "-0.5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.path / "out.sao"));
}

// An existing OUTPUT that this program did not write (a station's own SAO file, say) is only
// replaced with --force; one it wrote, or an empty file, is replaced as before.
TEST(UserFiles, ForeignOutputIsReplacedOnlyWithForce) {
    TempDir dir;
    const std::string in = good_record("IN") + good_record("IN");
    e2e::write_file(dir / "in.sao", in);
    const std::string station = e2e::slurp(std::string(VORN_TEST_DATA) + "/sao/TR169_2020064101500.SAO");
    for (const std::string& foreign : {station, std::string("notes of the day\n"), good_record("OTHER")}) {
        e2e::write_file(dir / "b.SAO", foreign);
        auto r = e2e::run_vorn(dir, {"in.sao", "b.SAO"});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(has(r.err, "not written by vorn")) << r.err;
        EXPECT_TRUE(has(r.err, "--force")) << r.err;
        EXPECT_EQ(e2e::slurp(dir / "b.SAO"), foreign);
        EXPECT_TRUE(temp_files_in(dir.path).empty());
    }
    auto r = e2e::run_vorn(dir, {"--force", "in.sao", "b.SAO"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e::read_records(e2e::slurp(dir / "b.SAO"), [](int) {}), 2);
    // Its own output is replaced without --force, and so is an empty file.
    r = e2e::run_vorn(dir, {"in.sao", "b.SAO", "1", "0.01"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    e2e::write_file(dir / "empty.sao", "");
    r = e2e::run_vorn(dir, {"in.sao", "empty.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e::read_records(e2e::slurp(dir / "empty.sao"), [](int) {}), 2);
}

// OUTPUT a directory: a clear error before processing and no hidden temporary file (before:
// the whole input was processed, the rename failed and `.NAME.vorn-PID.tmp` stayed). An output
// that cannot be created is reported before the input is processed.
TEST(UserFiles, OutputThatCannotBeCreatedIsReportedBeforeProcessing) {
    TempDir dir;
    e2e::write_file(dir / "in.sao", good_record() + nan_record());
    fs::create_directory(dir.path / "results");
    fs::create_directory(dir.path / "folder.sao");
    e2e::write_file(dir / "plain", "x");
    struct Case {
        std::string out;
        const char* why;
    } cases[] = {
        {"results", "is a directory"},
        {"folder.sao", "is a directory"},
        {"results/", "is a directory"},
        {"no/such/folder/out.sao", "No such file or directory"},
        {"plain/out.sao", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        auto r = e2e::run_vorn(dir, {"in.sao", c.out});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(has(r.err, "cannot create output file '" + c.out + "'")) << r.err;
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
        EXPECT_FALSE(has(r.err, "record")) << r.err;  // the input was not processed
        EXPECT_TRUE(temp_files_in(dir.path).empty());
        EXPECT_TRUE(temp_files_in(dir.path / "results").empty());
        EXPECT_TRUE(fs::is_directory(dir.path / "folder.sao"));
    }
}

// A directory as INPUT says so (before: "Success").
TEST(UserFiles, DirectoryAsInputSaysSo) {
    TempDir dir;
    fs::create_directory(dir.path / "in.sao");
    auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "'in.sao': it is a directory")) << r.err;
    EXPECT_FALSE(has(r.err, "Success")) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "out.sao"));
}

// Paths longer than 256 characters are used whole (before: cut at 256, the output landed under
// a wrong name).
TEST(UserFiles, LongPathsAreUsedWhole) {
    TempDir dir;
    fs::path deep = dir.path;
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string in = (deep / "input-of-a-long-name.sao").string();
    const std::string out = (deep / "output-of-a-long-name.sao").string();
    ASSERT_GT(in.size(), 300u);
    e2e::write_file(in, good_record());
    auto r = e2e::run_vorn(dir, {in, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e::read_records(e2e::slurp(out), [](int) {}), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(deep)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u);
}

// big.sao (3000 records: a run long enough to be caught while it writes) and small.sao (one).
static void write_long_and_short_inputs(const TempDir& dir) {
    const std::string good = good_record();
    std::string big;
    for (int i = 0; i < 3000; ++i) big += good;
    e2e::write_file(dir / "big.sao", big);
    e2e::write_file(dir / "small.sao", good);
}

// A signal during a run removes the temporary file and leaves the previous output as it was;
// SIGQUIT and SIGPIPE as SIGINT (before, they left `.NAME.vorn-PID.tmp` behind).
TEST(UserFiles, SignalDuringARunRemovesTheTemporaryFile) {
    TempDir dir;
    write_long_and_short_inputs(dir);
    ASSERT_EQ(e2e::run_vorn(dir, {"small.sao", "out.sao"}).exit_code, 0);
    const std::string before = e2e::slurp(dir / "out.sao");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        Child c = spawn_vorn(dir, {"big.sao", "out.sao", "1", "0.01"});
        ASSERT_GT(c.pid, 0);
        const bool seen = wait_for_temp(dir.path, std::chrono::seconds(60));
        kill(c.pid, sig);
        int st = 0;
        waitpid(c.pid, &st, 0);
        ASSERT_TRUE(seen);
        EXPECT_TRUE(WIFSIGNALED(st)) << st;
        if (WIFSIGNALED(st)) {
            EXPECT_EQ(WTERMSIG(st), sig);
        }
        EXPECT_TRUE(temp_files_in(dir.path).empty());
        EXPECT_EQ(e2e::slurp(dir / "out.sao"), before);
    }
}

// A temporary file left by a process that no longer exists (SIGKILL, a crash) is removed by the
// next run to the same output; one of a live process, or of another output, is not touched.
TEST(UserFiles, StaleTemporaryFileOfAnEndedRunIsRemoved) {
    TempDir dir;
    write_long_and_short_inputs(dir);
    Child c = spawn_vorn(dir, {"big.sao", "out.sao", "1", "0.01"});
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(wait_for_temp(dir.path, std::chrono::seconds(60)));
    kill(c.pid, SIGKILL);
    int st = 0;
    waitpid(c.pid, &st, 0);
    ASSERT_EQ(temp_files_in(dir.path).size(), 1u);  // what SIGKILL leaves

    const std::string dead = ".out.sao.vorn-" + std::to_string(ended_pid()) + ".tmp";
    const std::string live = ".out.sao.vorn-" + std::to_string(getpid()) + ".tmp";
    const std::string other = ".other.sao.vorn-" + std::to_string(ended_pid()) + ".tmp";
    for (const auto& n : {dead, live, other}) e2e::write_file(dir / n, "x");
    auto r = e2e::run_vorn(dir, {"small.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> left = temp_files_in(dir.path);
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {live, other};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    EXPECT_EQ(e2e::read_records(e2e::slurp(dir / "out.sao"), [](int) {}), 1);
}

// A write or close failure of the output is reported and ends the run with status 1: several
// records to /dev/full fail while they are written, one record fails when the file is closed.
// The devices are reached through links in the test's folder, so that a program that replaced
// its output by a renamed file (as it did before) could only replace the link.
TEST(UserFiles, WriteAndCloseFailuresAreReported) {
    TempDir dir;
    std::string four;
    for (int i = 0; i < 4; ++i) four += good_record();
    e2e::write_file(dir / "four.sao", four);
    e2e::write_file(dir / "one.sao", good_record());
    fs::create_symlink("/dev/full", dir.path / "full.sao");
    fs::create_symlink("/dev/null", dir.path / "null.sao");
    auto r = e2e::run_vorn(dir, {"four.sao", "full.sao"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "four.sao, record ")) << r.err;
    EXPECT_TRUE(has(r.err, "cannot write the output: No space left on device; the run stops here")) << r.err;
    r = e2e::run_vorn(dir, {"one.sao", "full.sao"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "writing 'full.sao' failed: No space left on device")) << r.err;
    // A device is written as it is, without a temporary file beside it.
    r = e2e::run_vorn(dir, {"four.sao", "null.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path / "full.sao"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "null.sao"));
    EXPECT_TRUE(temp_files_in(dir.path).empty());
    // Through a link to a regular file, the file is replaced and the link stays.
    e2e::write_file(dir / "target.sao", "");
    fs::create_symlink("target.sao", dir.path / "link.sao");
    r = e2e::run_vorn(dir, {"one.sao", "link.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.sao"));
    EXPECT_EQ(e2e::read_records(e2e::slurp(dir / "target.sao"), [](int) {}), 1);
}

// A folder that fills up while the output is written (a tmpfs of a few kB, where one can be
// mounted): the run stops at the failing record, the existing output stays as it was and no
// temporary file is left.
TEST(UserFiles, FullDiskKeepsTheExistingOutput) {
    TempDir dir;
    const fs::path mnt = dir.path / "small";
    const e2e::SmallDisk small(mnt, "size=16k");
    if (!small.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    std::string many;
    for (int i = 0; i < 40; ++i) many += good_record();
    e2e::write_file(dir / "many.sao", many);
    e2e::write_file(dir / "one.sao", good_record());
    ASSERT_EQ(e2e::run_vorn(dir, {"one.sao", (mnt / "out.sao").string()}).exit_code, 0);
    const std::string before = e2e::slurp((mnt / "out.sao").string());
    auto r = e2e::run_vorn(dir, {"many.sao", (mnt / "out.sao").string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "No space left on device")) << r.err;
    EXPECT_TRUE(has(r.err, "is kept as it was")) << r.err;
    EXPECT_EQ(e2e::slurp((mnt / "out.sao").string()), before);
    EXPECT_TRUE(temp_files_in(mnt).empty());
}

// Any exception, not only the run stop, ends the run the same way: one line naming the file,
// the record and the reason, no temporary file left, status 1; as at a run stop the records
// written before it are kept (before: the exception ended the process and left the temporary
// file). The fault comes from the run's record hook, after record n was written.
TEST(UserFiles, AnyExceptionEndsTheRunLikeARunStop) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3; ++i) text += good_record();
    e2e::write_file(dir / "in.sao", text);
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* why;
    } cases[] = {
        {"index check", [] { throw std::out_of_range("index 0 outside 1..20"); }, "index 0 outside 1..20"},
        {"memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"filesystem", [] { throw fs::filesystem_error("cannot stat", std::make_error_code(std::errc::io_error)); },
         "cannot stat"},
        {"anything", [] { throw 42; }, "unknown fault"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (long n : {1L, 2L}) {
            RunRequest req;
            req.input = dir / "in.sao";
            req.output = dir / "out.sao";
            req.on_record = [&](long k) {
                if (k == n) c.fault();
            };
            testing::internal::CaptureStderr();
            const RunOutcome o = run_file(req);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(o.status, 1);
            EXPECT_TRUE(has(err, "in.sao, record " + std::to_string(n) + ",")) << err;
            EXPECT_TRUE(has(err, c.why)) << err;
            EXPECT_TRUE(has(err, "the run stops here")) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(e2e::read_records(e2e::slurp(dir / "out.sao"), [](int) {}), n);
            EXPECT_TRUE(temp_files_in(dir.path).empty());
            EXPECT_TRUE(registered_temp_files().empty());
        }
    }
}

// `-` reads standard input and writes standard output; the console messages then go to
// standard error, so the SAO text is not mixed with them.
TEST(UserFiles, DashIsStandardInputAndOutput) {
    TempDir dir;
    const std::string text = good_record() + good_record();
    e2e::write_file(dir / "in.sao", text);
    data_folder(dir.path / "data", {"TECCOF.ASC", "TECCOF.BIN"});
    const std::string exe = program_copy(dir);
    auto r = e2e::run_vorn(dir, {"in.sao", "out.sao", "1", "0.01"}, dir / "data", exe);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "MISSING THE DATA FILE TECCOF.ASC")) << r.out;
    const std::string want = e2e::slurp(dir / "out.sao");
    const std::string cmd = "cd " + e2e::quote(dir.path.string()) + " && VORN_DATA=" + e2e::quote(dir / "data") + " " +
                            e2e::quote(exe) + " - - 1 0.01 < in.sao > piped.sao 2> piped.err";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
    EXPECT_EQ(e2e::slurp(dir / "piped.sao"), want);
    const std::string err = e2e::slurp(dir / "piped.err");
    EXPECT_TRUE(has(err, "MISSING THE DATA FILE TECCOF.ASC")) << err;
    // One line after the console messages lists the folders searched, once in the run.
    EXPECT_TRUE(has(err, "TECCOF.BIN or TECCOF.ASC not found; looked in the working directory")) << err;
    EXPECT_EQ(err.find("not found; looked in"), err.rfind("not found; looked in")) << err;
}

// With no argument and no INSAO.SAO the message points to --help.
TEST(UserFiles, NoArgumentAndNoDefaultInputPointsToHelp) {
    TempDir dir;
    auto r = e2e::run_vorn(dir, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "INSAO.SAO")) << r.err;
    EXPECT_TRUE(has(r.err, "see vorn --help")) << r.err;
}

// The signal-time registry holds several temporary files at once (the runs of a batch) and
// gives each slot back.
TEST(UserFiles, TemporaryFileRegistryHoldsSeveralFiles) {
    std::vector<int> slots;
    for (int i = 0; i < 5; ++i) slots.push_back(register_temp_file("/tmp/x-" + std::to_string(i)));
    for (int s : slots) EXPECT_GE(s, 0);
    EXPECT_EQ(registered_temp_files().size(), 5u);
    unregister_temp_file(slots[2]);
    EXPECT_EQ(registered_temp_files().size(), 4u);
    std::vector<int> more;
    for (int i = 0; i < kTempSlots; ++i) more.push_back(register_temp_file("/tmp/y"));
    EXPECT_EQ(std::count(more.begin(), more.end(), -1), 4);  // 4 taken before: 4 refused
    for (int s : slots) unregister_temp_file(s);
    for (int s : more) unregister_temp_file(s);
    EXPECT_TRUE(registered_temp_files().empty());
    EXPECT_EQ(register_temp_file(std::string(5000, 'p')), -1);

    // Threads writing at once, each its own temporary output.
    TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            TempOutput tmp;
            std::string err;
            if (tmp.create(dir / ("out" + std::to_string(t) + ".sao"), err) && fs::exists(tmp.path())) ++ok;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_TRUE(temp_files_in(dir.path).empty());
    EXPECT_TRUE(registered_temp_files().empty());
    // The same output twice in one process: the second is refused, not shared.
    TempOutput a, b;
    std::string err;
    ASSERT_TRUE(a.create(dir / "same.sao", err)) << err;
    EXPECT_FALSE(b.create(dir / "same.sao", err));
    EXPECT_TRUE(has(err, "another run")) << err;
}

// vorn-synth and vorn-tables follow the conventions of vorn: --help and --version on standard
// output, 2 for a usage error (vorn-synth before: 1), 1 for a failure (before: 2), - for
// standard output.
TEST(UserFiles, ToolsFollowTheSameConventions) {
    TempDir dir;
    const std::string exe = std::string(VORN_BINARY_DIR) + "/vorn-synth";
    auto run = [&](const std::string& args) { return e2e::run_command(dir, e2e::quote(exe) + " " + args); };
    auto r = run("--version");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("vorn-synth 0.", 0), 0u) << r.out;
    r = run("--help");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "usage: vorn-synth")) << r.out;
    for (const char* bad : {"--frobnicate out.sao", "-x out.sao", "--e 3.2 out.sao", "", "--records 1.5 out.sao"}) {
        r = run(bad);
        EXPECT_EQ(r.exit_code, 2) << bad << ": " << r.err;
        EXPECT_TRUE(has(r.err, "vorn-synth --help")) << bad << ": " << r.err;
    }
    r = run("no/such/folder/out.sao");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    r = run("--list nothere.lst out.sao");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    r = run("--records 2 -");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e::read_records(r.out, [](int) {}), 2);
    EXPECT_TRUE(has(r.err, "2 record(s) written to standard output")) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "-.profile.csv"));
    const std::string piped = r.out;
    r = run("--records 2 file.sao");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e::slurp(dir / "file.sao"), piped);

    // vorn-tables as well (before: --help was taken for the folder to write into).
    const std::string tables = e2e::quote(std::string(VORN_BINARY_DIR) + "/apps/tables/vorn-tables");
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system((tables + " --help" + quiet).c_str())), 0);
    EXPECT_EQ(WEXITSTATUS(std::system((tables + " --version" + quiet).c_str())), 0);
    EXPECT_EQ(WEXITSTATUS(std::system((tables + " -x" + quiet).c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((tables + quiet).c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((tables + " " + e2e::quote(dir / "no/such") + quiet).c_str())), 1);
}
