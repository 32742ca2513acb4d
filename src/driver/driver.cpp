#include "driver/driver.h"

#include <cstdio>

namespace vorn {

int run_main(int, char**) { return 0; }

}  // namespace vorn
