// Correctly rounded single-precision exp, cosh and pow: the exact value rounded to the nearest
// float, ties to even, so that a result has the same bits on every machine, C library and CPU
// path. Each is evaluated in double with a proven relative error bound; when the interval that
// bound spans holds a rounding boundary, a double-double evaluation with a far smaller bound
// decides, and a pow whose exact value is a boundary (a halfway case such as 4097^2) is found
// by an exact integer test. Special values follow the C library's conventions.
#pragma once

namespace vorn {

// Which evaluation decided a result.
enum class CrPath {
    Fast,        // the double evaluation
    Accurate,    // the double-double evaluation
    Exact,       // an exact halfway case of pow, rounded to even
    Unresolved,  // even the double-double interval holds a boundary that is not the exact value
                 // (no input is known to reach it; vorn-mathcheck counts them)
};

float cr_expf(float x);
float cr_coshf(float x);
float cr_powf(float x, float y);

// The same, saying which evaluation decided.
float cr_expf(float x, CrPath& path);
float cr_coshf(float x, CrPath& path);
float cr_powf(float x, float y, CrPath& path);

// True when x^y (x > 0 finite, y finite) equals m exactly.
bool cr_pow_is_exact(float x, float y, double m);

}  // namespace vorn
