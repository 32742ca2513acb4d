#include <gtest/gtest.h>

#include "sao/support.h"

using namespace vorn;

TEST(CharNum, DigitsAndUncheckedCharacters) {
    EXPECT_EQ(CHAR_NUM('7'), 7);
    EXPECT_EQ(CHAR_NUM(' '), -16);
    EXPECT_EQ(CHAR_NUM('A'), 17);
    EXPECT_EQ(CHAR_NUM('\xC8'), 200 - 48);  // bytes above 127 stay positive
}

TEST(Prefconv, OldPrefaceBecomesStyleFE) {
    std::string p(120, ' ');
    const std::string old = "09045123000";
    p.replace(0, old.size(), old);
    p[57] = 'Z';  // old position 58 is the last one that fits
    p[58] = 'Q';  // old position 59 is lost
    PREFCONV(p, 2009, 45, 2, 14, 12, 30, 0);
    EXPECT_EQ(p.substr(0, 19), "FE20090450214123000");
    EXPECT_EQ(p.substr(19, 11), "09045123000");
    EXPECT_EQ(p[76], 'Z');
}

TEST(Prefconv, DigitTooLargeIsAnAsterisk) {
    std::string p(120, ' ');
    PREFCONV(p, 12345, 1, 1, 1, 0, 0, 0);
    EXPECT_EQ(p.substr(2, 4), "*345");
}
