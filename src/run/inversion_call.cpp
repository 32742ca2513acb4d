/*
 * Forwards to PROFIL1, so that callers need not include inversion/entry.h.
 */
#include "run/inversion_call.h"

#include "inversion/entry.h"

namespace vorn {

void invert_sounding() { PROFIL1(); }

}  // namespace vorn
