/*
 * Builds a file's identity from one stat call and its absolute path, giving nothing when either
 * fails. stat follows symbolic links, so device, inode, size and times are the target's, while the
 * path keeps the link's name.
 */
#include "common/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace vorn {

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    FileIdentity id;
    id.path = std::filesystem::absolute(path, ec).string();
    if (ec) return std::nullopt;
    id.dev = static_cast<unsigned long long>(st.st_dev);
    id.ino = static_cast<unsigned long long>(st.st_ino);
    id.size = static_cast<long long>(st.st_size);
    id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return id;
}

}  // namespace vorn
