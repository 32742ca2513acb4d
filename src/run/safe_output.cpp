/*
 * Carries one output from a temporary file to its final name. create() examines the target and
 * chooses between a TempOutput and direct writing, write() opens its descriptor on the first call,
 * and commit() flushes the data, renames, then flushes the folder, in that order. A failed write
 * sets failed_, which makes later writes and the commit fail until create() starts afresh.
 * write_file_safely() runs the whole sequence for text already in memory; its early returns rely
 * on the destructor to drop the temporary file.
 */
#include "run/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vorn {

namespace fs = std::filesystem;

namespace {

std::string why(int e) { return std::strerror(e); }

// Flushes the folder holding `file` to the disk (its new entry); EINVAL where the filesystem
// cannot flush a folder, which then counts as done.
bool flush_folder(const std::string& file, std::string& err) {
    const fs::path dir = fs::path(file).parent_path();
    const std::string d = dir.empty() ? "." : dir.string();
    const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = why(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    // Saved because close() may overwrite errno before the message is built.
    const int e = errno;
    ::close(fd);
    if (!ok) err = why(e);
    return ok;
}

}  // namespace

std::string output_target(const std::string& name) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(name, ec))) return name;
    const fs::path t = fs::weakly_canonical(name, ec);
    return ec ? name : t.string();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SafeOutput::create(const std::string& target, std::string& err) {
    // Drops what an earlier output left, so one object can serve several targets in turn.
    discard();
    target_ = target;
    direct_ = false;
    failed_ = false;
    mode_ = -1;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            err = "it is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            direct_ = true;
            return true;
        }
        // Kept for commit(): the temporary file is created with default permissions, which could
        // be wider than those of a 0600 target it replaces.
        mode_ = static_cast<int>(st.st_mode & 07777);
    } else if (errno != ENOENT) {
        err = why(errno);
        return false;
    }
    return temp_.create(target, err);
}

bool SafeOutput::write(std::string_view bytes, std::string& err) {
    if (failed_) {
        err = "an earlier write failed";
        return false;
    }
    if (fd_ < 0) {
        // Opened late, so a writer that opens path() itself has no second descriptor beside its
        // own. O_CREAT is absent because create() has already made or found the file.
        fd_ = direct_ ? ::open(target_.c_str(), O_WRONLY | O_CLOEXEC)
                      : ::open(temp_.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            failed_ = true;
            err = why(errno);
            return false;
        }
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            err = n < 0 ? why(errno) : "nothing written";
            return false;
        }
        // write() may take fewer bytes than offered: with 10 offered and 4 taken, the loop goes on
        // with the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

SafeOutput::Commit SafeOutput::commit(std::string& err, bool keep_unmoved) {
    err.clear();
    if (failed_) {
        err = "an earlier write failed";
        discard();
        return Commit::not_flushed;
    }
    if (direct_) {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        if (!ok) err = why(errno);
        fd_ = -1;
        return ok ? Commit::done : Commit::not_flushed;
    }
    // The data on the disk before the name moves to it.
    const int fd = fd_ >= 0 ? fd_ : ::open(temp_.path().c_str(), O_RDONLY | O_CLOEXEC);
    fd_ = -1;
    bool flushed = fd >= 0;
    // Set before the fsync, so the flush covers the permission change as well.
    if (flushed && mode_ >= 0) (void)::fchmod(fd, static_cast<mode_t>(mode_));
    flushed = flushed && ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0 && ::close(fd) != 0 && flushed) {
        flushed = false;
        err = why(errno);
    } else if (!flushed) {
        err = why(e);
    }
    if (!flushed) {
        discard();
        return Commit::not_flushed;
    }
    const std::string temp = temp_.path();
    std::error_code ec;
    if (!temp_.commit(target_, ec)) {
        err = ec.message();
        // TempOutput::commit() gives up the file even when the rename fails, so discard() would no
        // longer remove it.
        if (!keep_unmoved) ::unlink(temp.c_str());
        return Commit::not_moved;
    }
    return flush_folder(target_, err) ? Commit::done : Commit::folder;
}

void SafeOutput::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    temp_.discard();
}

std::string commit_message(SafeOutput::Commit c, const std::string& name, const std::string& why) {
    switch (c) {
        case SafeOutput::Commit::done: return {};
        case SafeOutput::Commit::not_flushed: return "writing '" + name + "' failed: " + why;
        case SafeOutput::Commit::not_moved: return "cannot move the output into place as '" + name + "': " + why;
        case SafeOutput::Commit::folder:
            return "'" + name + "' is in place, but its folder could not be flushed to the disk: " + why;
    }
    return {};
}

bool write_file_safely(const std::string& target, std::string_view text, std::string& err) {
    SafeOutput out;
    std::string why;
    if (!out.create(target, why)) {
        err = "cannot create '" + target + "': " + why;
        return false;
    }
    if (!out.write(text, why)) {
        err = "writing '" + target + "' failed: " + why;
        return false;
    }
    // `why` goes in by reference, so its text is read after commit() has filled it, whatever the
    // order of evaluation of the arguments.
    err = commit_message(out.commit(why), target, why);
    return err.empty();
}

}  // namespace vorn
