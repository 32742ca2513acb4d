// Temporary output files: the name a run writes its output under until the output is complete,
// the removal of the ones being written when a signal ends the process, and the removal of the
// ones left behind by runs whose process no longer exists (SIGKILL, a crash, a power cut).
//
// Several runs may write at once (a batch runs files in threads): the signal-time registry holds
// kTempSlots paths, or as many as reserve_temp_slots asked for, in fixed slots handled with
// atomics only, so the handler is async-signal-safe.
#pragma once
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vorn {

inline constexpr int kTempSlots = 64;  // slots of the registry before any reservation

// Grows the registry to at least `n` slots (never shrinks it): a batch reserves one slot for
// each run it lets go on at once, so a signal removes every temporary output.
void reserve_temp_slots(int n);
// The number of slots the registry holds now.
int temp_slot_capacity();

// ".NAME.vorn-PID.tmp" in the folder of `output`.
std::string temp_name_for(const std::string& output);

// Puts `path` into a free slot of the registry and returns the slot, or -1 when every slot is
// taken or the path is too long (the file then has no signal-time cleanup; a later run removes
// it as a stale temporary file).
int register_temp_file(const std::string& path);
// Frees a slot (a slot of -1 is ignored).
void unregister_temp_file(int slot);
// The paths now registered (tests, diagnostics).
std::vector<std::string> registered_temp_files();

// Installs, once per process, the handlers of SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE that
// remove every registered file and then let the signal take its course (the disposition found
// before, normally the default: the process ends). A signal that was ignored when this is first
// called (nohup, a background job) stays ignored.
void install_temp_cleanup();

// Removes the temporary files ".NAME.vorn-PID.tmp" beside `output` whose process PID no longer
// exists (kill(PID, 0) fails with ESRCH); returns the paths removed.
std::vector<std::string> remove_stale_temp_files(const std::string& output);
// The same for many outputs of one folder in one pass over it (a batch): the stale temporary
// files in `dir` ("" = the working directory) of every output name in `names`.
std::vector<std::string> remove_stale_temp_files(const std::string& dir, const std::set<std::string>& names);

// The temporary file of one output while it is written: created exclusively (never an existing
// file), registered for the signal-time cleanup, removed when the object goes away unless it was
// moved into place.
class TempOutput {
public:
    TempOutput() = default;
    ~TempOutput() { discard(); }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    // Creates the empty temporary file for `output`; false with the reason in `err`.
    bool create(const std::string& output, std::string& err);
    const std::string& path() const { return path_; }
    // Renames the file to `output`; on failure the file stays (unregistered) and `ec` says why.
    bool commit(const std::string& output, std::error_code& ec);
    // Removes the file (nothing when none was created or it was committed).
    void discard();

private:
    std::string path_;
    int slot_ = -1;
    bool live_ = false;
};

}  // namespace vorn
