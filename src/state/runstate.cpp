#include "state/runstate.h"

#include "common/datafile.h"

namespace vorn {

void reset_run_state() {
    RUNPAR = Runpar{};
    SNDINP = Sndinp{};
    TRCDAT = Trcdat{};
    LAYPAR = Laypar{};
    INVSTA = Invsta{};
    TABPRF = Tabprf{};
    IRIPAR = Iripar{};
    IRITIJ = Iritij{};
    TABCACHE = TableFileCache{};
    IRISHAPE = IriShapeCache{};
    QPSEG = Qpseg{};
    QPWORK = Qpwork{};
    EAPAR = Eapar{};
    INVCTL = Invctl{};
    VALBLK = Valblk{};
    SAOREC = Saorec{};
    SEQCTL = Seqctl{};
    SAOFMT = Saofmt{};
    PREDST = Predst{};
    DRVLOC = Drvloc{};
    STGCLK = StageClock{};
    reset_data_file_log();
}

}  // namespace vorn
