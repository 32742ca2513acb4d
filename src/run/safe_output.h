// The one way every program (vorn, its batch, vorn-export, vorn-plot) writes an output file: under
// a temporary name in the target's folder (run/temp_files.h: created exclusively, removed by a
// signal), moved over the target only after the writer finished a complete write. Before the
// rename the temporary file is flushed to the disk, after it the folder, so that a power cut
// leaves the old file or the new one under the target's name, never an empty or partial one.
// Whatever fails before the rename, the temporary file goes and an existing target stays as it was.
//
// Needs the standard library and POSIX only (library vorn_output), so that the tools link it
// without the inversion.
#pragma once
#include <string>
#include <string_view>

#include "run/temp_files.h"

namespace vorn {

// The file an output name leads to: a symbolic link is followed, so the output replaces the
// link's target and the link stays.
std::string output_target(const std::string& name);

// Whether two names lead to the same existing file (device and inode); false when either
// cannot be examined.
bool same_file(const std::string& a, const std::string& b);

class SafeOutput {
public:
    SafeOutput() = default;
    ~SafeOutput() { discard(); }
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // Starts the output to `target` (the name as output_target() gives it). An existing target
    // that is neither a regular file nor a folder (a device, a pipe) is written directly, without
    // a temporary file; a regular one lends its permission bits to the file that replaces it.
    // false with the reason in `err`.
    bool create(const std::string& target, std::string& err);
    // Where the writer writes: the temporary file, or the target when written directly. Writers
    // that open a path (stdio, netCDF, Cairo) open this one and close it before commit().
    const std::string& path() const { return direct_ ? target_ : temp_.path(); }
    bool direct() const { return direct_; }
    // Appends bytes through the output's own descriptor; false with the reason on the first
    // write that does not go through to the last byte (every later call then fails too).
    bool write(std::string_view bytes, std::string& err);

    enum class Commit {
        done,         // the new file is in place and on the disk
        not_flushed,  // the data did not reach the disk: the temporary file is removed, the target untouched
        not_moved,    // the rename failed: the temporary file is removed, or left when asked
        folder,       // the new file is in place, but its folder could not be flushed to the disk
    };
    // Finishes the output once the writer succeeded: flushes the file, renames it over the target
    // and flushes the folder; `err` says why when the result is not `done`. With
    // keep_unmoved the complete temporary file stays when only the rename failed (vorn says where).
    Commit commit(std::string& err, bool keep_unmoved = false);
    // Removes the temporary file (nothing once committed, or when written directly).
    void discard();

private:
    TempOutput temp_;
    std::string target_;
    bool direct_ = false;
    bool failed_ = false;
    int fd_ = -1;      // the descriptor of write(), opened by its first call
    int mode_ = -1;    // permission bits of the replaced target; -1 for a new one
};

// The message of a commit that did not end in `done` for the output `name` ("" for done):
// "writing 'NAME' failed: WHY", "cannot move the output into place as 'NAME': WHY", ...
std::string commit_message(SafeOutput::Commit c, const std::string& name, const std::string& why);

// `text` as the whole content of `target`, through a SafeOutput; false with the reason in
// `err` (a message naming `target`), the temporary file removed and an existing target untouched.
bool write_file_safely(const std::string& target, std::string_view text, std::string& err);

}  // namespace vorn
