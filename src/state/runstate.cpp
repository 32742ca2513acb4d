#include "state/runstate.h"

#include <memory>
#include <stdexcept>

namespace vorn {

void no_run_bound() { throw std::logic_error("no run is bound to this thread"); }

void reset_run_state() {
    RunState& s = rs();
    const RunContext routing = s;  // where the run's messages go
    s = *std::make_unique<RunState>();  // built on the heap: the records are too large for a thread's stack
    s.console_file = routing.console_file;
    s.console_buffer = routing.console_buffer;
    s.report_buffer = routing.report_buffer;
    s.report_log = routing.report_log;
    s.progress_open = routing.progress_open;
}

}  // namespace vorn
