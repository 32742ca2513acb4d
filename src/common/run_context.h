// The part of a run that the common services serve: where the run's console messages and fault
// reports go, its progress line, and the data files it looked for in vain. The run state
// (state/runstate.h) is built on it; a RunBinding binds one run to the thread that executes its
// routines, and the routines reach their run through that binding.
#pragma once
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorn {

struct Report;  // vorn/vorn.h

struct RunContext {
    // Console messages: into console_buffer when set, else to console_file (nullptr = standard
    // output; standard error when the SAO output itself goes to standard output).
    std::FILE* console_file = nullptr;
    std::string* console_buffer = nullptr;
    // Fault reports: into report_buffer when set (a batch prints each file's reports together),
    // else to standard error.
    std::string* report_buffer = nullptr;
    // Every fault report also kept here as a Report when set (the library's Run).
    std::vector<Report>* report_log = nullptr;
    // True while the run's progress line stands on the terminal without its line end.
    bool progress_open = false;
    // Data files looked for and not found, by stem ("TECCOF"): the names tried since one of its
    // forms was last found; and the stems already reported missing in this run.
    std::map<std::string, std::vector<std::string>> lookups_pending;
    std::set<std::string> lookups_noted;
};

// The run whose routines this thread executes; null outside any run. The only thread-local
// variable of the program: it names a run, it holds none of a run's state.
extern constinit thread_local RunContext* t_bound_run;

// Binds a run to the calling thread while it lives; nests, and restores the run bound before.
// A run may be bound on one thread at a time; it may move to another thread between soundings.
class RunBinding {
public:
    explicit RunBinding(RunContext& run) : prev_(t_bound_run) { t_bound_run = &run; }
    ~RunBinding() { t_bound_run = prev_; }
    RunBinding(const RunBinding&) = delete;
    RunBinding& operator=(const RunBinding&) = delete;

private:
    RunContext* prev_;
};

}  // namespace vorn
