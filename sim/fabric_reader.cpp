// SPDX-License-Identifier: Apache-2.0
#include "fabric_reader.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

// Only the first fault is kept; later calls leave err as it is and still return false, so callers
// can chain reads with && and end with return fail(...).
bool Reader::fail(const std::string& path, const std::string& what)
{
    if (err.empty())
        err = path + ": " + what;
    return false;
}

bool Reader::keys(const json& obj, const std::string& path,
                  std::initializer_list<const char*> allowed)
{
    if (!obj.is_object())
        return fail(path, "expected an object");
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& k = it.key();
        // Comment keys are skipped; an empty key is not skipped and is reported as unknown.
        if (!k.empty() && k[0] == '_')
            continue;
        bool known = false;
        // Each key of the object is compared with every allowed name.
        for (const char* a : allowed)
            known = known || k == a;
        if (!known)
            return fail(join(path, k), "unknown key");
    }
    return true;
}

bool Reader::num(const json& obj, const std::string& path, const char* key, long long lo,
                 long long hi, long long& out, bool required)
{
    auto it = obj.find(key);
    std::string p = join(path, key);
    if (it == obj.end())
        return required ? fail(p, "missing") : true;
    long long v = 0;
    if (it->is_number_integer()) {
        v = it->get<long long>();
    } else if (it->is_string()) {
        const std::string s = it->get<std::string>();
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts "42", "0x2a" and octal "052" alike; end must reach the terminating NUL,
        // so "12abc" is refused, and errno catches values that overflow long long.
        v = std::strtoll(s.c_str(), &end, 0);
        if (s.empty() || *end != '\0' || errno != 0)
            return fail(p, "expected a whole number");
    } else {
        return fail(p, "expected a whole number");
    }
    // The same range applies whether the number came from JSON or from a string.
    if (v < lo || v > hi)
        return fail(p, "out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    out = v;
    return true;
}

bool Reader::boolean(const json& obj, const std::string& path, const char* key, bool& out)
{
    auto it = obj.find(key);
    // Booleans are always optional; a left-out key keeps out's value.
    if (it == obj.end())
        return true;
    if (!it->is_boolean())
        return fail(join(path, key), "expected true or false");
    out = it->get<bool>();
    return true;
}

bool Reader::text(const json& obj, const std::string& path, const char* key, size_t maxlen,
                  std::string& out, bool required)
{
    auto it = obj.find(key);
    std::string p = join(path, key);
    if (it == obj.end())
        return required ? fail(p, "missing") : true;
    if (!it->is_string())
        return fail(p, "expected a string");
    std::string s = it->get<std::string>();
    // The limit counts bytes, not characters, so multibyte UTF-8 text reaches it sooner.
    if (s.size() > maxlen)
        return fail(p, "longer than " + std::to_string(maxlen) + " bytes");
    if (s.find('\0') != std::string::npos)
        return fail(p, "holds a NUL byte");
    out = s;
    return true;
}

}  // namespace sim
