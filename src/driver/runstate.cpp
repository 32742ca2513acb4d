/*
 * Restores eleven of the calling thread's shared records to their default member values by
 * assigning fresh ones.
 */
#include "driver/runstate.h"

namespace vorn {

void reset_run_state() {
    RUNPAR = Runpar{};
    SNDINP = Sndinp{};
    TRCDAT = Trcdat{};
    LAYPAR = Laypar{};
    INVSTA = Invsta{};
    TABPRF = Tabprf{};
    IRIPAR = Iripar{};
    QPSEG = Qpseg{};
    EAPAR = Eapar{};
    INVCTL = Invctl{};
    SAOREC = Saorec{};
}

}  // namespace vorn
