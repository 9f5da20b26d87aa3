// SPDX-License-Identifier: Apache-2.0
// JSON text for the --json document, written by hand: the client links nothing but the C and
// C++ standard libraries.
#ifndef QOR_EXT_JSON_WRITER_H
#define QOR_EXT_JSON_WRITER_H

#include <cstddef>
#include <string>

// Appends s as a quoted JSON string. Every byte becomes one character, the code point equal to
// the byte's value: '"' and '\' are escaped with a backslash, the other bytes from 0x20 to 0x7e
// are written as they are, and every other byte (control bytes, 0x7f and every byte from 0x80
// up) as \u00XX. So a daemon text of any bytes gives valid JSON in plain ASCII, and a reader gets
// the exact bytes back as the characters' code points.
void appendJsonString(std::string& out, const char* s, size_t n);

// One JSON object; members in the order they are added.
class JsonObject {
public:
    JsonObject& num(const char* key, long long v);
    JsonObject& text(const char* key, const char* s, size_t n);
    JsonObject& text(const char* key, const std::string& s)
    {
        return text(key, s.data(), s.size());
    }
    // A null pointer gives null.
    JsonObject& textOrNull(const char* key, const char* s);
    JsonObject& null(const char* key);
    JsonObject& boolean(const char* key, bool v);
    // A value that is JSON text already.
    JsonObject& raw(const char* key, const std::string& json);

    std::string str() const { return body_ + "}"; }

private:
    JsonObject& key(const char* k);
    std::string body_ = "{";
};

// Joins JSON values into an array.
class JsonArray {
public:
    JsonArray& add(const std::string& json);
    std::string str() const { return body_ + "]"; }

private:
    std::string body_ = "[";
};

#endif
