// Parsed contents of read-only data files, shared by every run of the process (a batch runs
// many at once). A file's contents, known by its FileIdentity, are parsed once per process and
// kept as an immutable value behind a shared_ptr; a run keeps the pointer it was given for as
// long as the file stays unchanged. A file replaced under the same path drops the old contents
// (runs still holding them keep them alive).
//
// This cache is one of the process-wide services listed in state/runstate.h: it is global on
// purpose, since sharing across runs is its point, and it holds nothing a run writes.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/file_identity.h"

namespace vorn {

class SharedFileCache {
public:
    // The contents of type T parsed from the file of this identity: the ones already kept, else
    // `parse()`, kept when it gives any. `parse` returns std::shared_ptr<const T>, nullptr for a
    // file that is not to be shared (one that cannot be opened or is malformed: each run then
    // parses and reports it itself, as a run alone would). Parsing is done under a lock, so runs
    // asking at the same time for the same file wait for the first one's result instead of each
    // reading the file (`parse` must not ask the cache itself). Without an identity (the file
    // cannot be examined) nothing is kept. An exception from `parse` (a run stopped by a
    // malformed file) leaves the cache as it was.
    template <class T, class Parse>
    std::shared_ptr<const T> get(const std::optional<FileIdentity>& id, Parse parse) {
        if (!id) return parse();
        const std::type_index type(typeid(T));
        if (auto kept = find(type, *id)) return std::static_pointer_cast<const T>(kept);
        std::lock_guard<std::mutex> parsing(parse_mu_);
        if (auto kept = find(type, *id)) return std::static_pointer_cast<const T>(kept);
        std::shared_ptr<const T> value = parse();
        if (value) put(type, *id, value);
        return value;
    }

private:
    struct Entry {
        std::type_index type;
        FileIdentity id;
        std::shared_ptr<const void> value;
    };
    std::shared_ptr<const void> find(std::type_index type, const FileIdentity& id) const;
    void put(std::type_index type, const FileIdentity& id, std::shared_ptr<const void> value);

    mutable std::mutex mu_;  // guards entries_
    std::mutex parse_mu_;    // held while a file is parsed (one parse at a time)
    std::vector<Entry> entries_;
};

// The process's one cache of parsed data files.
SharedFileCache& shared_files();

}  // namespace vorn
