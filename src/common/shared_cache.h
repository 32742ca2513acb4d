// Parsed contents of read-only data files, shared by every run of the process (a batch runs
// many at once): each file's contents, known by its FileIdentity, are parsed once and kept as an
// immutable value. A file replaced under the same path drops the old contents.
#pragma once
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/file_identity.h"

namespace vorn {

template <class T>
class SharedFileCache {
public:
    // The contents remembered for exactly this identity, else nullptr.
    std::shared_ptr<const T> find(const FileIdentity& id) const {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& e : entries_)
            if (e.first == id) return e.second;
        return nullptr;
    }

    // Remembers the contents parsed from the file of this identity (a copy).
    void put(const FileIdentity& id, const T& value) {
        auto p = std::make_shared<const T>(value);
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& e : entries_) {
            if (e.first.path == id.path) {
                e = {id, std::move(p)};
                return;
            }
        }
        entries_.emplace_back(id, std::move(p));
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<FileIdentity, std::shared_ptr<const T>>> entries_;
};

}  // namespace vorn
