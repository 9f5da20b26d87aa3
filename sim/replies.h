// Reply encoding: every byte the simulator sends is laid out here, field by field, from the
// reply layouts that the client reads. Nothing here decides *what* to answer (daemon.cpp does);
// these functions only turn an answer into bytes.
//
// Every reply starts with a 70-byte header made from the request's header: the daemon echoes
// the request's fields and sets msgstart and hw.start to their markers, msgstate to MSG_REPLY,
// returncode to its result and hw.length to what follows (as each reply below defines it).
#ifndef QORD_SIM_REPLIES_H
#define QORD_SIM_REPLIES_H

#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "fabric.h"
#include "wire.h"

namespace sim {

Header replyHeader(const Header& req, int32_t returncode, uint16_t length);
// Sets the returncode of a reply already encoded (a fault's code on a reply that has no
// return-code word of its own).
void setReplyReturnCode(Bytes& reply, int32_t returncode);

// Single records, as raw little-endian images.
Bytes linkRecord(const LinkRecord& rec);        // 28 bytes
Bytes deviceRecord(const DeviceRecord& rec);    // 20 bytes
Bytes networkRecord(const NetworkRecord& rec);  // 24 bytes
Bytes consoleRecord(const Console& c);          // 12 bytes: ip, start seconds, start microseconds
Bytes ucodeRecord(const Cec& c);                // 16 bytes: frame, cage, 8 bytes of text NUL-padded
// The 22-byte power environment buffer: eight big-endian 16-bit readings, then six bytes.
Bytes powerEnvBuffer(const Board& b);

// Table replies: hw.length is the record count for links and devices, the byte count for the
// network table. An empty table is a bare header with length 0; "not ready" is length 4 and
// one little-endian DB_NOT_READY.
Bytes linkTableReply(const Header& req, const std::vector<LinkRecord>& recs);
Bytes deviceTableReply(const Header& req, const std::vector<DeviceRecord>& recs);
Bytes networkTableReply(const Header& req, const std::vector<NetworkRecord>& recs);
Bytes notReadyReply(const Header& req);

// Header, then one little-endian 32-bit return code (power on/off, diagnostics, microcode change,
// exit); hw.length 4.
Bytes returnCodeReply(const Header& req, int32_t rc);
// Header only (script, internal request, unknown types); hw.length 0.
Bytes bareReply(const Header& req, int32_t rc);

Bytes powerEnvReply(const Header& req, const Board& b);  // hw.length 22
Bytes powerEnvInvalidReply(const Header& req);            // returncode 51, hw.length 4, 51

Bytes consoleListReply(const Header& req, const std::vector<Console>& consoles);  // length 12 n
Bytes versionReply(const Header& req, const std::string& text);  // length 30, text NUL-padded
Bytes ucodeListReply(const Header& req, const std::vector<const Cec*>& cecs);  // length 16 n

// Indicator replies: return code (little-endian); when it is 0, the big-endian status word and
// then the item of the message type: a state byte (51, 52, 55, 56) or the 116-byte location
// code list (54). hw.length counts what follows the header.
Bytes ledErrorReply(const Header& req, int32_t rc);
Bytes ledStatusReply(const Header& req, uint32_t status);
Bytes ledStateReply(const Header& req, uint32_t status, uint8_t state);
Bytes ledListReply(const Header& req, uint32_t status, const std::string& list);

const size_t kVersionTextSize = 30;
const size_t kLocationListSize = 116;
const size_t kLocationCodeSize = 30;

}  // namespace sim

#endif
