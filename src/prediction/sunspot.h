// Twelve-month sunspot numbers from SUNSPT.ASC, with a regression prediction over the earlier
// solar cycles for the months of the current cycle that the file does not hold yet.
#pragma once
#include <cstdint>

#include "common/arr.h"

namespace vorn {

using SsnTable = Arr2<float, 12, 300>;  // month x year row; row r is year IYR0 + r - 1

// Sunspot number SSN and its prediction half-width DSSN (both whole numbers) for a four-digit
// year and a month. DSSN is 0 for a value from the file; SSN = -1, DSSN = 0 when there is none.
// Stops the run (vorn::RunStop) when SUNSPT.ASC is missing or malformed. The table read is
// kept in PREDST and used again while the file is unchanged.
void SSN_NOAA(int16_t IYEAR, int16_t MONTH, float& SSN, float& DSSN);

// Reads SUNSPT.ASC into SSNT (pre-set by the caller to -1). NCYCLES is the number of cycle
// minima recorded and MCYC(1..NCYCLES) their series indices (year - IYR0)*12 + month, in file
// order; IYR0 is the year of the first row and NYR the number of rows stored.
void READSSN(int16_t& NCYCLES, Arr1<int16_t, 30>& MCYC, int16_t& IYR0, int16_t& NYR, SsnTable& SSNT);

// Linear regression of YA on XA over samples NSKIP'+1..N (NSKIP' = 7 when NSKIP is 0, else
// NSKIP - 1). RESULT: (1) mean of YA, (2) slope, (3) abscissa on entry and prediction on
// return, (4) half-width of the prediction interval. With fewer than 3 samples, or abscissae
// all equal, there is no prediction: RESULT(3) = -1 and RESULT(4) = 0.
void PERD(const Arr1<float, 30>& XA, const Arr1<float, 30>& YA, int16_t NSKIP, int32_t N,
          Arr1<float, 4>& RESULT);

// Four-digit year from the record's year: 1000 and above unchanged, below 70 in 2000+,
// otherwise 1900+.
int16_t year4_from_record(int16_t IYR);

bool is_leap_year(int year);

// Month and day of month of day IDAY of year IYEAR4. Days past the end of December stay in
// December (day 366 of a common year is 32 December), so the month is always 1..12.
void month_from_day(int16_t IYEAR4, int16_t IDAY, int16_t& IMONTH, int16_t& IDMON);

// The sunspot lookup of a sounding: when RUNPAR.IYEAR4 and RUNPAR.IMONTH differ from those of
// the last lookup, records them in PREDST, stores the month's sunspot number (-1 = none) in
// PREDST.SSNV (and its half-width in PREDST.DSSNV) and returns true; otherwise returns false
// and PREDST.SSNV keeps the last value.
bool lookup_month_ssn();

}  // namespace vorn
