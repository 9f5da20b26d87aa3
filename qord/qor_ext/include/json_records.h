// The daemon's records as JSON values for the --json document: one object per record, its
// fields named as in the record layouts, holding what the text lines show.
#ifndef QOR_EXT_JSON_RECORDS_H
#define QOR_EXT_JSON_RECORDS_H

#include <list>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "msg.h"

std::string jsonLinks(const std::list<LinkRecord>& links);
std::string jsonDevices(const std::list<DeviceRecord>& devices);
// One object per network, with its entries in arrival order, as the text groups them.
std::string jsonNetworks(const std::vector<std::vector<const NetworkRecord*>>& groups);
std::string jsonLevels(const std::list<ucodeInfo>& levels);
// The power environment buffer: eight big-endian 16-bit readings, then six bytes.
std::string jsonEnvironment(const unsigned char env[22]);
// One registered console: host is null for an address without a name; version is null when no
// version text was read, and versionError then says why if one was asked for.
std::string jsonConsole(const HsRegisterItem& c, const char* host, const std::string* version,
                        const std::string& versionError);

#endif
