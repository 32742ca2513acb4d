/*
 * Turns preface characters into numbers and rebuilds an old preface in the "FE" style, its time
 * written digit by digit into fixed columns.
 */
#include "sao/support.h"

namespace vorn {

int32_t CHAR_NUM(char c) { return static_cast<int32_t>(static_cast<unsigned char>(c)) - '0'; }

// Write V in n one-column digits starting at 1-based position pos.
static void put_digits(std::string& s, int pos, int32_t v, int n) {
    // The divisor starts at 10^(n-1). With n = 2, 45 gives "45", while 123 gives "*3": 12 is no
    // digit, and 3 remains.
    int32_t div = 1;
    for (int k = 1; k < n; ++k) div *= 10;
    for (int k = 0; k < n; ++k) {
        int32_t d = v / div;
        s[static_cast<std::size_t>(pos - 1 + k)] = (d >= 0 && d <= 9) ? static_cast<char>('0' + d) : '*';
        v -= d * div;
        div /= 10;
        if (div == 0) div = 1;
    }
}

void PREFCONV(std::string& PREFAC, int16_t IYEAR4, int16_t IDAY, int16_t IMONTH, int16_t IDMON,
              int16_t IHR, int16_t MINU, int16_t ISEC) {
    if (PREFAC.size() < 77) PREFAC.resize(77, ' ');
    // Runs from the top down because source and target overlap. Old characters 59 to 77 are lost.
    for (int i = 77; i >= 20; --i) PREFAC[static_cast<std::size_t>(i - 1)] = PREFAC[static_cast<std::size_t>(i - 20)];
    PREFAC[0] = 'F';
    PREFAC[1] = 'E';
    put_digits(PREFAC, 3, IYEAR4, 4);
    put_digits(PREFAC, 7, IDAY, 3);
    put_digits(PREFAC, 10, IMONTH, 2);
    put_digits(PREFAC, 12, IDMON, 2);
    put_digits(PREFAC, 14, IHR, 2);
    put_digits(PREFAC, 16, MINU, 2);
    put_digits(PREFAC, 18, ISEC, 2);
}

}  // namespace vorn
