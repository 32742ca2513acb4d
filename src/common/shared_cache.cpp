/*
 * Keeps parsed values in a list searched linearly under mu_. find needs the whole identity to
 * match, but put matches type and path alone, so a rewritten file misses and its new value then
 * replaces the old entry.
 */
#include "common/shared_cache.h"

namespace vorn {

std::shared_ptr<const void> SharedFileCache::find(std::type_index type, const FileIdentity& id) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& e : entries_)
        if (e.type == type && e.id == id) return e.value;
    return nullptr;
}

void SharedFileCache::put(std::type_index type, const FileIdentity& id, std::shared_ptr<const void> value) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& e : entries_) {
        if (e.type == type && e.id.path == id.path) {
            e.id = id;
            e.value = std::move(value);
            return;
        }
    }
    entries_.push_back({type, id, std::move(value)});
}

SharedFileCache& shared_files() {
    static SharedFileCache cache;  // process-wide on purpose (see state/runstate.h)
    return cache;
}

}  // namespace vorn
