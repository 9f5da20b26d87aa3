// SPDX-License-Identifier: Apache-2.0
// The daemon's records as JSON values for the --json document: one object per record, its
// fields named as in the record layouts, holding what the text lines show.
#ifndef QOR_EXT_JSON_RECORDS_H
#define QOR_EXT_JSON_RECORDS_H

#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "msg.h"
#include "reply_layouts.h"

#include "json_writer.h"

std::string jsonLink(const LinkRecord& l);
std::string jsonDevice(const DeviceRecord& d);
// One network with its entries in arrival order, as the text groups them.
std::string jsonNetwork(const std::vector<const NetworkRecord*>& group);
std::string jsonLevel(const ucodeInfo& u);

// An array of one value per element of c.
template <class Container, class Value> std::string jsonArray(const Container& c, Value value)
{
    JsonArray a;
    for (const auto& e : c)
        a.add(value(e));
    return a.str();
}
// A text list as an array of its items, split at each sep: "U1,U2" is ["U1","U2"], an empty
// text an empty array.
std::string jsonTextList(const char* s, size_t n, char sep);
// The power environment buffer, its fields under their own names.
std::string jsonEnvironment(const PowerEnvBuffer& env);
// One registered console: host is null for an address without a name; version is null when no
// version text was read, and versionError then says why if one was asked for.
std::string jsonConsole(const HsRegisterItem& c, const char* host, const std::string* version,
                        const std::string& versionError);

#endif
