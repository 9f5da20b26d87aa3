// SPDX-License-Identifier: Apache-2.0
// Reply encoding: turns an answer into the bytes of its reply. The bodies are laid out once in
// reply_layouts.h, the records in DeviceRecord.h and msg.h, where the client reads them from too.
// Nothing here decides *what* to answer (daemon.cpp does).
//
// Every reply starts with a 70-byte header made from the request's header: the daemon echoes
// the request's fields and sets msgstart and hw.start to their markers, msgstate to MSG_REPLY,
// returncode to its result and hw.length to what follows: the record count of the link and
// device tables, the size of the body for every other reply.
#ifndef QORD_SIM_REPLIES_H
#define QORD_SIM_REPLIES_H

#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "fabric.h"
#include "reply_layouts.h"
#include "wire.h"

namespace sim {

Header replyHeader(const Header& req, int32_t returncode, uint16_t length);
// Sets the returncode of a reply already encoded (a fault's code on a reply that has no
// return-code word of its own).
void setReplyReturnCode(Bytes& reply, int32_t returncode);

// Single records, as raw little-endian images.
Bytes linkRecord(const LinkRecord& rec);  // padding zeroed
Bytes deviceRecord(const DeviceRecord& rec);
Bytes networkRecord(const NetworkRecord& rec);
Bytes consoleRecord(const Console& c);  // HsRegisterItem
Bytes ucodeRecord(const Cec& c);        // UcodeLevelRecord, text NUL-padded
Bytes powerEnvBuffer(const Board& b);   // PowerEnvBuffer

// Table replies. An empty table is a bare header with DB_EMPTY; "not ready" is the one-code body
// with DB_NOT_READY.
Bytes linkTableReply(const Header& req, const std::vector<LinkRecord>& recs);
Bytes deviceTableReply(const Header& req, const std::vector<DeviceRecord>& recs);
Bytes networkTableReply(const Header& req, const std::vector<NetworkRecord>& recs);
Bytes notReadyReply(const Header& req);

// One return code, in the header and as the body (power on/off, diagnostics, microcode change,
// exit).
Bytes returnCodeReply(const Header& req, int32_t rc);
// Header only (script, internal request, unknown types); hw.length 0.
Bytes bareReply(const Header& req, int32_t rc);

Bytes powerEnvReply(const Header& req, const Board& b);
Bytes powerEnvInvalidReply(const Header& req);  // the one-code body with 51

Bytes consoleListReply(const Header& req, const std::vector<Console>& consoles);
Bytes versionReply(const Header& req, const std::string& text);  // text NUL-padded
Bytes ucodeListReply(const Header& req, const std::vector<const Cec*>& cecs);

// Indicator replies: a non-zero return code alone, or code 0, the status word and the item of
// the message type (none, the state byte or the location code list).
Bytes ledErrorReply(const Header& req, int32_t rc);
Bytes ledStatusReply(const Header& req, uint32_t status);
Bytes ledStateReply(const Header& req, uint32_t status, uint8_t state);
Bytes ledListReply(const Header& req, uint32_t status, const std::string& list);

}  // namespace sim

#endif
