// Former name of common/conversions.h, kept for two includers until they name the new one.
#pragma once
#include "common/conversions.h"
