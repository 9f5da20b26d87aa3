// SPDX-License-Identifier: Apache-2.0
// Numbers on the command line: whole base-10 integers within 32 bits only.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "long_options.h"

namespace {

// Checks parseInt32 against a table: an optional sign and leading blanks are accepted, while
// trailing characters (a trailing blank too), an empty text, a lone sign, a hex prefix and
// anything past the int range are refused.
TEST(NumberParsing, WholeIntegersOnly)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"-1", true, -1},
        {"+12", true, 12},
        {"  42", true, 42},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"", false, 0},
        {"abc", false, 0},
        {"1x", false, 0},
        {"3 ", false, 0},
        {"-", false, 0},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // A seed that no case expects, so a success that leaves v untouched cannot pass by chance;
        // after a refusal v is not checked.
        int v = 12345;
        EXPECT_EQ(parseInt32(c.text, &v), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
