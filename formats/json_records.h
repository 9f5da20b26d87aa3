// SPDX-License-Identifier: Apache-2.0
// The daemon's records as JSON values for the --json document: one object per record, its
// fields named as in the record layouts, holding what the text lines show. The table records
// are written straight to standard output as the document streams; the rest are built as text.
#ifndef QOR_EXT_JSON_RECORDS_H
#define QOR_EXT_JSON_RECORDS_H

#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "cli_out.h"
#include "json_writer.h"
#include "msg.h"
#include "reply_layouts.h"
#include "table_lines.h"

void jsonLink(CliOut& out, const LinkRecord& l);
void jsonDevice(CliOut& out, const DeviceRecord& d);
// One network with its entries in arrival order, as the text groups them.
void jsonNetwork(CliOut& out, const NetworkGroup& group);
void jsonLevel(CliOut& out, const ucodeInfo& u);

// Adds "return_code" and "return_name" to o.
JsonObject& withCode(JsonObject& o, int rc);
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
