/*
 * Defines the per-thread run pointer, null until a binding sets it.
 */
#include "common/run_context.h"

namespace vorn {

constinit thread_local RunContext* t_bound_run = nullptr;

}  // namespace vorn
