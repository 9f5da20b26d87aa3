// SPDX-License-Identifier: Apache-2.0
// Hex text of byte strings, shared by the fake daemon and the test fixture.
#ifndef KELVO_TESTS_HEX_H
#define KELVO_TESTS_HEX_H

#include <cctype>
#include <string>

// Bytes from a hex text; blanks and other separators are ignored.
inline std::string unhex(const std::string& text)
{
    std::string out, digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string hex(const std::string& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 0xf];
    }
    return out;
}

#endif
