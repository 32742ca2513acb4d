#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/shared_cache.h"

using namespace vorn;

namespace {

FileIdentity identity(const char* path, long long mtime_ns) {
    FileIdentity id;
    id.path = path;
    id.ino = 7;
    id.size = 100;
    id.mtime_ns = mtime_ns;
    return id;
}

// A parse that counts its calls and gives `value` (nullptr when `value` < 0: a file not shared).
auto counting(std::atomic<int>& calls, int value) {
    return [&calls, value]() -> std::shared_ptr<const int> {
        ++calls;
        if (value < 0) return nullptr;
        return std::make_shared<const int>(value);
    };
}

}  // namespace

TEST(SharedFileCache, RunsAskingAtOnceShareOneParse) {
    SharedFileCache cache;
    const auto id = identity("/data/URSI11.ASC", 1);
    constexpr int kRuns = 8;
    std::atomic<int> calls{0};
    std::latch start(kRuns);
    std::vector<std::shared_ptr<const int>> got(kRuns);
    std::vector<std::thread> runs;
    for (int k = 0; k < kRuns; ++k)
        runs.emplace_back([&, k] {
            start.arrive_and_wait();
            got[k] = cache.get<int>(id, [&]() -> std::shared_ptr<const int> {
                ++calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the others ask meanwhile
                return std::make_shared<const int>(42);
            });
        });
    for (auto& t : runs) t.join();
    EXPECT_EQ(calls.load(), 1);
    for (const auto& p : got) {
        ASSERT_TRUE(p);
        EXPECT_EQ(p.get(), got[0].get());
    }
}

TEST(SharedFileCache, KeepsOnlyUsableFilesOfAKnownIdentity) {
    SharedFileCache cache;
    const auto old_id = identity("/data/TECCOF.BIN", 1), new_id = identity("/data/TECCOF.BIN", 2);
    std::atomic<int> calls{0};

    // A file not to be shared (malformed, or gone) is parsed by every caller.
    EXPECT_EQ(cache.get<int>(old_id, counting(calls, -1)), nullptr);
    EXPECT_EQ(cache.get<int>(old_id, counting(calls, -1)), nullptr);
    EXPECT_EQ(calls.load(), 2);

    // Once usable it is kept; a file that cannot be examined is never kept.
    const auto first = cache.get<int>(old_id, counting(calls, 1));
    EXPECT_EQ(cache.get<int>(old_id, counting(calls, 9)), first);
    EXPECT_EQ(calls.load(), 3);
    const std::optional<FileIdentity> unknown;
    EXPECT_EQ(*cache.get<int>(unknown, counting(calls, 5)), 5);
    EXPECT_EQ(*cache.get<int>(unknown, counting(calls, 6)), 6);
    EXPECT_EQ(calls.load(), 5);

    // The same data of another type is kept apart.
    EXPECT_EQ(*cache.get<long>(old_id, [] { return std::make_shared<const long>(3L); }), 3L);
    EXPECT_EQ(cache.get<int>(old_id, counting(calls, 9)), first);

    // The file replaced under its path: parsed anew, and the old contents are dropped (a run
    // still holding them keeps them).
    EXPECT_EQ(*cache.get<int>(new_id, counting(calls, 2)), 2);
    EXPECT_EQ(*cache.get<int>(old_id, counting(calls, 3)), 3);
    EXPECT_EQ(calls.load(), 7);
    EXPECT_EQ(*first, 1);
}
