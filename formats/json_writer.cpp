// SPDX-License-Identifier: Apache-2.0
#include "json_writer.h"

void appendJsonString(std::string& out, const char* s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(esc, sizeof esc);
        }
    }
    out += '"';
}

// Until the first member is added, body_ holds only the opening brace. So a size above 1 means a
// member is already there and needs a comma before the next key, e.g. "{" then "{\"a\":1" then
// "{\"a\":1,\"b\":…".
JsonObject& JsonObject::key(const char* k)
{
    if (body_.size() > 1)
        body_ += ',';
    appendJsonString(body_, k, std::char_traits<char>::length(k));
    body_ += ':';
    return *this;
}

JsonObject& JsonObject::num(const char* k, long long v)
{
    // key() returns *this, so the number's decimal text goes straight after the colon.
    key(k).body_ += std::to_string(v);
    return *this;
}

JsonObject& JsonObject::text(const char* k, const char* s, size_t n)
{
    key(k);
    appendJsonString(body_, s, n);
    return *this;
}

JsonObject& JsonObject::textOrNull(const char* k, const char* s)
{
    // The length comes from a scan for the terminating NUL, so a non-null s must be
    // NUL-terminated.
    return s ? text(k, s, std::char_traits<char>::length(s)) : null(k);
}

JsonObject& JsonObject::null(const char* k)
{
    key(k).body_ += "null";
    return *this;
}

JsonObject& JsonObject::boolean(const char* k, bool v)
{
    key(k).body_ += v ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::raw(const char* k, const std::string& json)
{
    // The text is appended unchecked, so the caller must pass complete JSON, such as another
    // object's or array's str().
    key(k).body_ += json;
    return *this;
}

JsonArray& JsonArray::add(const std::string& json)
{
    // As in JsonObject::key, a size above 1 means an item is already present and needs a comma
    // first.
    if (body_.size() > 1)
        body_ += ',';
    body_ += json;
    return *this;
}
