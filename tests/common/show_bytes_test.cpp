/*
 * Passes a table of byte strings through show_bytes in both modes and compares the shown text
 * exactly. NUL comes out as \0, other control bytes and bytes outside well-formed UTF-8 as \x and
 * two hex digits, while printable text stays as it is.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/show_bytes.h"

using namespace vorn;

TEST(ShowBytes, ControlAndInvalidBytesAreEscaped) {
    using namespace std::string_literals;
    // The s suffix keeps the byte after a NUL in the string. Literals are split where a hex digit
    // follows a hex escape, which would otherwise absorb it.
    struct Case {
        const char* name;
        std::string in;
        std::string quoted;   // keep_line_ends false
        // The two modes differ only for the line feed; a carriage return is escaped in both.
        std::string message;  // keep_line_ends true
    } cases[] = {
        {"plain text", "group 4: \"abc\"", "group 4: \"abc\"", "group 4: \"abc\""},
        {"NUL", "a\0b"s, "a\\0b", "a\\0b"},
        {"escape sequence", "\x1b[2Jx", "\\x1b[2Jx", "\\x1b[2Jx"},
        {"bell, tab, carriage return, DEL", "\a\t\r\x7f", "\\x07\\x09\\x0d\\x7f", "\\x07\\x09\\x0d\\x7f"},
        {"line feed", "one\ntwo\n", "one\\x0atwo\\x0a", "one\ntwo\n"},
        {"byte of a binary file", "\x89HDF", "\\x89HDF", "\\x89HDF"},
        {"valid UTF-8 stays", "Troms\xc3\xb8 \xe2\x82\xac \xf0\x9f\x93\xa1", "Troms\xc3\xb8 \xe2\x82\xac \xf0\x9f\x93\xa1",
         "Troms\xc3\xb8 \xe2\x82\xac \xf0\x9f\x93\xa1"},
        {"Latin-1 letter", "Troms\xf8", "Troms\\xf8", "Troms\\xf8"},
        {"C1 control (CSI) as UTF-8", "\xc2\x9b" "31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m"},
        {"no-break space stays", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
        {"overlong form", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
        {"sequence cut by the end", "x\xe2\x82", "x\\xe2\\x82", "x\\xe2\\x82"},
        {"sequence cut by ASCII", "\xe2\x82" "a", "\\xe2\\x82a", "\\xe2\\x82a"},
    };
    for (const Case& c : cases) {
        // Names the failing row, since all rows share the same expectations.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show_bytes(c.in), c.quoted);
        EXPECT_EQ(show_bytes(c.in, true), c.message);
        // Escaping what is already shown changes nothing.
        EXPECT_EQ(show_bytes(c.message, true), c.message);
    }
}
