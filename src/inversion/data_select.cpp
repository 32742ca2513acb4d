#include "inversion/data_select.h"

#include <cmath>

namespace vorn {

namespace {

// The slice of the prepared trace that belongs to the current region: the E points for the E
// region, everything after them for F1 and F2. Keeping the search inside it stops an E point
// from standing in for an F point on the same frequency.
void region_slice(long& first, long& last) {
    const long nfqe = rs().TRCDAT.NFQE;
    if (rs().INVCTL.IRGN == 1) {
        first = 1;
        last = nfqe;
    } else {
        first = nfqe + 1;
        last = rs().TRCDAT.FRQDAT.size();
    }
}

// Clear FQ/HQ completely and refill them with the n points given.
void refill(const Arr1<float, 1024>& f, const Arr1<float, 1024>& h, long n) {
    rs().INVCTL.FQ.fill(0.0f);
    rs().INVCTL.HQ.fill(0.0f);
    for (long i = 1; i <= n; ++i) {
        rs().INVCTL.FQ(i) = f(i);
        rs().INVCTL.HQ(i) = h(i);
    }
    rs().INVCTL.NFQ = static_cast<i16>(n);
}

}  // namespace

float region_hmin() {
    const float base = rs().RUNPAR.BASEHT + rs().RUNPAR.HGRID;
    float hmin = base;
    if (rs().INVCTL.IRGN == 2) hmin = rs().INVCTL.HSTRT(2);
    if (rs().INVCTL.IRGN == 3) hmin = rs().INVCTL.HSTRT(3);
    if (hmin < base) hmin = base;
    if (hmin < 0.0f) hmin = 0.0f;
    return hmin;
}

void DATAEFFE() {
    const long nfq = rs().INVCTL.NFQ;
    if (nfq <= 0) return;
    const float hmin = region_hmin();
    if (rs().INVCTL.HMISS < 9999.0f) rs().INVCTL.HMISS = 999.0f;
    const float hmiss = rs().INVCTL.HMISS;

    // Filter into a copy: the arrays are cleared before they are refilled.
    Arr1<float, 1024> f{}, h{};
    long n = 0;
    for (long j = 1; j <= nfq; ++j) {
        const float hq = rs().INVCTL.HQ(j);
        if (hq >= hmin && hq != hmiss) {
            ++n;
            f(n) = rs().INVCTL.FQ(j);
            h(n) = hq;
        }
    }
    refill(f, h, n);
}

void DATAUSED(i16 MODE) {
    const long nfq = rs().INVCTL.NFQ;
    if (nfq <= 0) return;
    const float fqincr = rs().RUNPAR.FQINCR;

    // Thinning thresholds grow with the number of points; none below the F2 region.
    float dfmax = 0.0f, dhmax = 0.0f;
    if (rs().INVCTL.IRGN >= 3) {
        dfmax = static_cast<float>(nfq / 20 + 1) * fqincr;
        dhmax = static_cast<float>(5 * (nfq / 20));
        if (dhmax > 30.0f) dhmax = 30.0f;
    }

    float flow = rs().INVCTL.FSTART;
    if (rs().INVCTL.IRGN == 3 && rs().TRCDAT.NFQE + rs().TRCDAT.NFQF1 == 0)
        flow = rs().INVCTL.FSTART + 0.03f * (rs().INVCTL.FEND - rs().INVCTL.FSTART);

    long j1 = 0;
    for (long j = 1; j <= nfq; ++j) {
        if (rs().INVCTL.FQ(j) >= flow) {
            j1 = j;
            break;
        }
    }
    if (j1 == 0) {
        rs().INVCTL.NFQ = 0;
        return;
    }

    // Build the output in a copy: THSMOOTH reads the original FQ(j).
    auto height = [&](long j) {
        float hs = rs().INVCTL.HQ(j);
        if (MODE == 1) THSMOOTH(static_cast<i16>(j), hs);
        return hs;
    };
    Arr1<float, 1024> f{}, h{};
    long n = 1;
    f(1) = rs().INVCTL.FQ(j1);
    h(1) = height(j1);

    long tail = j1 + 1;
    if (j1 + 1 < nfq - 4) {
        for (long j = j1 + 1; j <= nfq - 4; ++j) {
            if (rs().INVCTL.FQ(j) - f(n) > dfmax || std::fabs(rs().INVCTL.HQ(j) - h(n)) >= dhmax) {
                ++n;
                f(n) = rs().INVCTL.FQ(j);
                h(n) = height(j);
            }
        }
        tail = nfq - 3;
    }
    for (long j = tail; j <= nfq; ++j) {
        ++n;
        f(n) = rs().INVCTL.FQ(j);
        h(n) = (j == tail) ? rs().INVCTL.HQ(j) : height(j);
    }
    refill(f, h, n);
}

void THSMOOTH(i16 J, float& HS) {
    const float hmin = region_hmin();
    const float fq = rs().INVCTL.FQ(J);
    long first = 0, last = 0;
    region_slice(first, last);

    long ipos = 0;
    for (long i = first; i <= last; ++i) {
        if (std::fabs(fq - rs().TRCDAT.FRQDAT(i)) < 0.0001f) {
            ipos = i;
            break;
        }
    }
    // A frequency that is not in the prepared trace keeps its own height.
    if (ipos == 0) {
        HS = rs().INVCTL.HQ(J);
        return;
    }
    HS = rs().TRCDAT.HGTDAT(ipos);

    const float fhigh = rs().INVCTL.FEND + 0.5f * rs().RUNPAR.FQINCR;
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, sh = 0, soh = 0, so2h = 0;
    int used = 0;
    for (int o = -3; o <= 3; ++o) {
        const long k = ipos + o;
        if (k < first || k > last) continue;
        const float fk = rs().TRCDAT.FRQDAT(k);
        const float hk = rs().TRCDAT.HGTDAT(k);
        if (!(fk < fhigh && fk > rs().INVCTL.FSTART && hk < 999.0f && hk >= hmin)) continue;
        const float x = static_cast<float>(o);
        const float x2 = x * x;
        ++used;
        s0 += 1.0f;
        s1 += x;
        s2 += x2;
        s3 += x2 * x;
        s4 += x2 * x2;
        sh += hk;
        soh += x * hk;
        so2h += x2 * hk;
    }
    if (used <= 3) return;

    // Normal equations of h(o) = a + b*o + c*o**2, solved for a by Cramer's rule.
    const float det = s0 * (s2 * s4 - s3 * s3) - s1 * (s1 * s4 - s3 * s2) + s2 * (s1 * s3 - s2 * s2);
    if (det == 0.0f) return;
    const float deta = sh * (s2 * s4 - s3 * s3) - s1 * (soh * s4 - s3 * so2h) + s2 * (soh * s3 - s2 * so2h);
    HS = deta / det;
}

}  // namespace vorn
