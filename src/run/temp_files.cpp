#include "run/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace vorn {

namespace fs = std::filesystem;

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// One registry slot. state: 0 free, 1 being filled, 2 armed (the handler removes `path`).
// busy counts the handlers reading `path`; a slot is filled only when none is.
struct Slot {
    std::atomic<int> state{0};
    std::atomic<int> busy{0};
    char path[4096];
};

// The registry: a chain of blocks of kTempSlots slots. Blocks are added by reserve_temp_slots
// (never removed), so the handler can walk the chain at any time.
struct Block {
    Slot slots[kTempSlots];
    std::atomic<Block*> next{nullptr};
};
Block g_first;
std::atomic<int> g_capacity{kTempSlots};
std::mutex g_grow;

// Calls f(slot, index) for every slot of the chain until f returns true.
template <class F>
void each_slot(F f) {
    int index = 0;
    for (Block* b = &g_first; b != nullptr; b = b->next.load())
        for (Slot& s : b->slots)
            if (f(s, index++)) return;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void remove_registered() {
    each_slot([](Slot& s, int) {
        s.busy.fetch_add(1);
        if (s.state.load() == 2) ::unlink(s.path);
        s.busy.fetch_sub(1);
        return false;
    });
}

extern "C" void on_cleanup_signal(int sig) {
    const int saved = errno;
    remove_registered();
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] != sig) continue;
        ::sigaction(sig, &g_previous[i], nullptr);
    }
    // Delivered once this handler returns (the signal is blocked while it runs).
    ::raise(sig);
    errno = saved;
}

// The number of a name ".NAME.vorn-PID.tmp", or 0 when `entry` is not such a name for `base`.
long temp_pid(const std::string& entry, const std::string& base) {
    const std::string head = "." + base + ".vorn-";
    const std::string tail = ".tmp";
    if (entry.size() <= head.size() + tail.size()) return 0;
    if (entry.compare(0, head.size(), head) != 0) return 0;
    if (entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0) return 0;
    const std::string digits = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    if (digits.size() > 9) return 0;
    long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

std::string temp_name_for(const std::string& out) {
    fs::path p(out);
    fs::path dir = p.parent_path();
    std::string base = "." + p.filename().string() + ".vorn-" + std::to_string(::getpid()) + ".tmp";
    return (dir.empty() ? fs::path(base) : dir / base).string();
}

void reserve_temp_slots(int n) {
    std::lock_guard<std::mutex> lock(g_grow);
    Block* last = &g_first;
    while (Block* b = last->next.load()) last = b;
    while (g_capacity.load() < n) {
        Block* b = new Block;
        last->next.store(b);
        last = b;
        g_capacity.fetch_add(kTempSlots);
    }
}

int temp_slot_capacity() { return g_capacity.load(); }

int register_temp_file(const std::string& path) {
    if (path.empty() || path.size() >= sizeof g_first.slots[0].path) return -1;
    int found = -1;
    each_slot([&](Slot& s, int i) {
        int expected = 0;
        if (!s.state.compare_exchange_strong(expected, 1)) return false;
        while (s.busy.load() != 0) {
        }
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.state.store(2);
        found = i;
        return true;
    });
    return found;
}

void unregister_temp_file(int slot) {
    if (slot < 0) return;
    each_slot([&](Slot& s, int i) {
        if (i != slot) return false;
        s.state.store(0);
        return true;
    });
}

std::vector<std::string> registered_temp_files() {
    std::vector<std::string> out;
    each_slot([&](Slot& s, int) {
        s.busy.fetch_add(1);
        if (s.state.load() == 2) out.emplace_back(s.path);
        s.busy.fetch_sub(1);
        return false;
    });
    return out;
}

void install_temp_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            const int sig = kSignals[i];
            if (::sigaction(sig, nullptr, &g_previous[i]) != 0) continue;
            if (g_previous[i].sa_handler == SIG_IGN && !(g_previous[i].sa_flags & SA_SIGINFO)) continue;
            struct sigaction sa {};
            sa.sa_handler = on_cleanup_signal;
            sigemptyset(&sa.sa_mask);
            for (int other : kSignals) sigaddset(&sa.sa_mask, other);
            sa.sa_flags = 0;
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

std::vector<std::string> remove_stale_temp_files(const std::string& output) {
    const fs::path p(output);
    const std::string base = p.filename().string();
    if (base.empty()) return {};
    return remove_stale_temp_files(p.parent_path().string(), {base});
}

std::vector<std::string> remove_stale_temp_files(const std::string& dir, const std::set<std::string>& names) {
    std::vector<std::string> removed;
    const fs::path folder(dir);
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
    const long self = static_cast<long>(::getpid());
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // ".NAME.vorn-PID.tmp": NAME is what lies between the first dot and the last ".vorn-".
        const std::size_t mark = name.rfind(".vorn-");
        if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 1) continue;
        const std::string base = name.substr(1, mark - 1);
        if (names.count(base) == 0) continue;
        const long pid = temp_pid(name, base);
        if (pid <= 0 || pid == self) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code rec;
        const fs::path victim = folder.empty() ? fs::path(name) : folder / name;
        if (fs::is_directory(fs::symlink_status(victim, rec))) continue;
        if (fs::remove(victim, rec)) removed.push_back(victim.string());
    }
    return removed;
}

bool TempOutput::create(const std::string& output, std::string& err) {
    discard();
    path_ = temp_name_for(output);
    std::error_code ec;
    const std::string abs = fs::absolute(path_, ec).string();
    const std::string key = ec ? path_ : abs;
    install_temp_cleanup();
    // Registered before it exists, so a signal just after the creation removes it too.
    slot_ = register_temp_file(key);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            live_ = true;
            return true;
        }
        if (errno != EEXIST || attempt > 0) break;
        // A file of this process's name: another run of this process writing the same output,
        // or one left by an ended process that had the same number.
        int others = slot_ >= 0 ? -1 : 0;  // this run's own slot holds the name too
        for (const std::string& r : registered_temp_files()) others += r == key;
        if (others > 0) {
            err = "another run of this process is writing it";
            unregister_temp_file(slot_);
            slot_ = -1;
            return false;
        }
        ::unlink(path_.c_str());
    }
    err = std::strerror(errno);
    unregister_temp_file(slot_);
    slot_ = -1;
    return false;
}

bool TempOutput::commit(const std::string& output, std::error_code& ec) {
    ec.clear();
    if (!live_) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    fs::rename(path_, output, ec);
    live_ = false;
    unregister_temp_file(slot_);
    slot_ = -1;
    return !ec;
}

void TempOutput::discard() {
    if (live_) ::unlink(path_.c_str());
    live_ = false;
    unregister_temp_file(slot_);
    slot_ = -1;
}

}  // namespace vorn
