// Identity of a file's contents as the caches of parsed data files compare it: the absolute
// path (the working directory's file is found by its bare name), device, inode, size and the
// modification and status-change times. Rewriting, replacing, truncating or chmod-ing the file
// changes at least one of them, so a cache keyed on the identity never serves stale contents.
#pragma once
#include <optional>
#include <string>

namespace vorn {

struct FileIdentity {
    std::string path;
    unsigned long long dev = 0, ino = 0;
    long long size = -1, mtime_ns = 0, ctime_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Identity of the file at `path`; nothing when it cannot be examined (the caller then reads the
// file and remembers nothing).
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace vorn
