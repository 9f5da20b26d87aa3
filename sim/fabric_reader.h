// SPDX-License-Identifier: Apache-2.0
// Checked reads of fabric-file JSON. Each read that fails records the first fault as "path:
// what", with the key path of the value ("frames[0].cages[1].power"), and returns false so that
// a reader stops at the first fault and reports it.
#ifndef QORD_SIM_FABRIC_READER_H
#define QORD_SIM_FABRIC_READER_H

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace sim {

using nlohmann::json;

// Bounds of the wire fields that fabric values end up in.
const long long kMaxFrame = 4095;  // 12 bits of loc_id_t
const long long kMaxCage = 255;    // 8 bits of loc_id_t
const long long kMaxU32 = 0xffffffffLL;

class Reader {
public:
    std::string err;

    bool fail(const std::string& path, const std::string& what);

    // An object whose keys are all in allowed; keys beginning with "_" are comments.
    bool keys(const json& obj, const std::string& path, std::initializer_list<const char*> allowed);

    static std::string join(const std::string& path, const std::string& key)
    {
        return path.empty() ? key : path + "." + key;
    }
    static std::string index(const std::string& path, size_t i)
    {
        return path + "[" + std::to_string(i) + "]";
    }

    // A whole number within [lo, hi]; pid and error bits may also be written "0x2a".
    bool num(const json& obj, const std::string& path, const char* key, long long lo, long long hi,
             long long& out, bool required);

    template <class T>
    bool field(const json& obj, const std::string& path, const char* key, long long lo,
               long long hi, T& out, bool required = true)
    {
        long long v = static_cast<long long>(out);
        if (!num(obj, path, key, lo, hi, v, required))
            return false;
        out = static_cast<T>(v);
        return true;
    }

    // Optional 32-bit words in the order given; one left out keeps its value.
    bool words(const json& obj, const std::string& path,
               std::initializer_list<std::pair<const char*, uint32_t*>> fields)
    {
        for (const auto& f : fields)
            if (!field(obj, path, f.first, 0, kMaxU32, *f.second, false))
                return false;
        return true;
    }

    bool boolean(const json& obj, const std::string& path, const char* key, bool& out);
    bool text(const json& obj, const std::string& path, const char* key, size_t maxlen,
              std::string& out, bool required);

    // Calls each(item, itemPath) for the elements of an array in order, stopping at the first
    // that returns false.
    template <class Each> bool forEachItem(const json& array, const std::string& path, Each each)
    {
        if (!array.is_array())
            return fail(path, "expected an array");
        for (size_t i = 0; i < array.size(); ++i)
            if (!each(array[i], index(path, i)))
                return false;
        return true;
    }
    // The same for the array at obj[key], which may be left out.
    template <class Each>
    bool forEachItem(const json& obj, const std::string& path, const char* key, Each each)
    {
        return ifPresent(obj, path, key, [&](const json& array, const std::string& p) {
            return forEachItem(array, p, each);
        });
    }

    // Calls read(value, valuePath) for obj[key] when the file gives it; true when it does not.
    template <class Read>
    static bool ifPresent(const json& obj, const std::string& path, const char* key, Read read)
    {
        auto it = obj.find(key);
        return it == obj.end() || read(*it, join(path, key));
    }
};

}  // namespace sim

#endif
