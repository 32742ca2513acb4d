// The rules `vorn batch` and `vorn watch` share: one input as a job with its output below the
// output folder, the folder's lock and manifest, the settings that make an output what it is,
// and one file run exactly as `vorn INPUT OUTPUT DHSTEP QPTOL` runs it.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "readout/uncertainty.h"
#include "run/driver.h"

namespace vorn::batch {

namespace fs = std::filesystem;

// The settings of the runs of a batch or a watch.
struct JobSettings {
    float DHSTEP = 1.0f;  // km, height step of the tabulated profile
    float QPTOL = 0.01f;  // dimensionless, tolerance of the quasi-parabolic fit
    bool keep_going = false;
    bool force = false;
    bool resume = false;  // skip an input whose output the manifest vouches for
    // Re-inversions of each file's soundings into OUTPUT.uncertainty.nc (trials 0: none).
    uncertainty::Options uncertainty;

    // The settings that make an output what it is, as the manifest keeps them.
    std::string settings() const;
};

// The options a batch and a watch share: -j/--jobs N (1..4096), --dhstep, --qptol (as the run
// settings are read everywhere) and --glob. False for another option; else true, with `error`
// saying why the value is refused ("" when it was taken).
bool read_shared_option(const std::string& name, const std::string& value, JobSettings& settings, unsigned& jobs,
                        std::vector<std::string>& globs, std::string& error);

// One input and where its output goes.
struct Job {
    std::string input;
    std::string output;
    std::string key;  // the output's path relative to the output folder (the manifest's key)
    std::uintmax_t bytes = 0;
};

// What became of one input.
struct JobResult {
    enum class State { NotStarted, Done, Skipped } state = State::NotStarted;
    Outcome run;  // what run_file gave (status 1 also for a file the batch refused itself)
    long long out_bytes = -1;  // size of the output this run made (-1: none, or the run failed)
    std::string out_sum;       // its checksum
    std::string console;   // console messages (standard output of a single run)
    std::string reports;   // fault reports (standard error of a single run)
    double seconds = 0.0;
    long fit_checked = 0, fit_poor = 0;  // profiles of the output with a trace fit; of them poor
};

// The cores this process may use (at least 1).
unsigned usable_cores();
// Whether a file name matches one of the glob patterns.
bool name_matches(const std::string& name, const std::vector<std::string>& globs);
// The size of a file in bytes, 0 when it cannot be examined.
std::uintmax_t size_of(const std::string& path);

// Why `output` would not lie inside the output folder (`root` as given, `root_real` resolved):
// "" when it does. Checked lexically, and with every link of its existing part resolved.
std::string outside_reason(const fs::path& root, const fs::path& root_real, const std::string& output);

// An advisory lock (flock) on DIR/.vorn-batch.lock, held while the batch runs: exclusive, or
// shared by --shared batches of the same settings. The file lists its holders, one a line
// ("PID<TAB>HOST<TAB>SETTINGS"). The kernel releases the lock when the process ends however it
// ends, so a lock whose holder is gone never blocks.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the lock; false with the reason in `err`. `first`: no other batch holds it.
    bool take(const fs::path& dir, bool shared, const std::string& settings, bool& first, std::string& err);

private:
    struct Holder {
        std::string pid, host, settings;
    };
    // The other holders listed whose process is alive (on another host: assumed alive).
    std::vector<Holder> holders() const;
    std::string busy_text(const std::string& who) const;

    std::string path_;
    int fd_ = -1;
};

// DIR/.vorn-batch.manifest: one line per output a batch ran, appended (one write) as each file
// ends; a later line of the same output replaces an earlier one, a line cut short is ignored.
// Fields (tab-separated, tab, line end and backslash escaped): output (relative to DIR), input
// (absolute, links not resolved), input size (bytes) and modification time (ns), output size
// (bytes, -1 when none was made) and checksum, settings, program version, exit status.
struct ManifestEntry {
    std::string input;
    long long in_bytes = -1, in_mtime_ns = -1, out_bytes = -1;
    std::string out_sum, settings, version;
    int status = -1;
};
using Manifest = std::map<std::string, ManifestEntry>;

extern const char* const kManifestName;
extern const char* const kManifestHead;

std::string manifest_line(const std::string& key, const ManifestEntry& e);
Manifest read_manifest(const fs::path& dir);
// Rewrites the manifest with one line per output (a new file renamed over the old one).
bool compact_manifest(const fs::path& dir, const Manifest& m);
// FNV-1a (64 bits) of a file's bytes, as 16 hex digits; "" when it cannot be read.
std::string file_checksum(const std::string& path, long long& bytes);
// The input as the manifest names it: absolute, lexically normal, links not resolved; with its
// size and modification time (false when it cannot be read).
bool input_identity(const std::string& input, ManifestEntry& e);
// An output is up to date when the manifest says that this version made it with these settings
// from this input as it is now, the run ended normally, and the file is as it was written.
bool up_to_date(const Job& j, const JobSettings& o, const Manifest& manifest);
// The manifest entry of a job that ran, as note() appends it.
ManifestEntry manifest_entry(const Job& j, const JobResult& r, const std::string& settings);

// The output folder of a batch or a watch while it runs: created, locked, its manifest read
// (and compacted when no other batch shares it) and open for appending.
class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // -1 when the folder is ready, else the exit status with the message printed ("TOOL: ...").
    int open(const char* tool, const std::string& dir, bool shared, const std::string& settings);
    const fs::path& root() const { return root_; }  // as given
    const fs::path& real() const { return real_; }  // resolved
    const Manifest& manifest() const { return manifest_; }  // as read by open()
    const std::string& manifest_path() const { return manifest_path_; }
    // Appends the line of a job that ran; false (and manifest_ok() false) when it was not written.
    bool note(const Job& j, const JobResult& r, const std::string& settings);
    bool manifest_ok() const { return manifest_ok_; }

private:
    FolderLock lock_;
    fs::path root_, real_;
    Manifest manifest_;
    std::string manifest_path_;
    int fd_ = -1;
    bool manifest_ok_ = true;
};

// One file: the output folder's checks, --resume (with `manifest`), the run. `tool` names the
// program in the messages of the checks ("vorn batch").
struct RunContext {
    const JobSettings& settings;
    fs::path out_root, out_real;  // the output folder as given and resolved
    const Manifest& manifest;     // not changed while runs go on
    const char* tool;
};
void run_job(const Job& j, const RunContext& b, std::atomic<long>& records_done, JobResult& res);

std::string first_line(const std::string& text);

}  // namespace vorn::batch
