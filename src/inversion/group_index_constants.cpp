/*
 * Squares and scales the tangent and cosine of the dip once, so that the group-path integrals can
 * read them from REALIN.
 */
#include "inversion/group_index_constants.h"

#include "inversion/group_index.h"
#include "state/runstate.h"

namespace vorn {

void GOGXCOM(float DIP) {
    const GroupIndexField f = group_index_field(DIP);
    Arr1<float, 50>& r = rs().RUNPAR.REALIN;
    r(REALIN_TAN2DIP) = f.tan2dip;
    r(REALIN_2TAN2DIP) = f.two_tan2dip;
    r(REALIN_4TAN2DIP) = f.four_tan2dip;
    r(REALIN_COS2DIP) = f.cos2dip;
}

}  // namespace vorn
