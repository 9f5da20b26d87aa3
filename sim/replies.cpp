// SPDX-License-Identifier: Apache-2.0
#include "replies.h"

#include <algorithm>

namespace sim {

namespace {

// The hw.length is passed apart from the body because table replies count records, not bytes. The
// header comes from replyHeader, and the body is copied after the MSG_HEADER_SIZE bytes.
Bytes withHeader(const Header& req, int32_t rc, const Bytes& body, uint16_t length)
{
    Header h = replyHeader(req, rc, length);
    Bytes out(MSG_HEADER_SIZE + body.size());
    std::memcpy(out.data(), h.data(), MSG_HEADER_SIZE);
    if (!body.empty())
        std::memcpy(out.data() + MSG_HEADER_SIZE, body.data(), body.size());
    return out;
}

// A reply whose hw.length is the size of its body.
Bytes withBody(const Header& req, int32_t rc, const Bytes& body)
{
    // For example, returnCodeReply's 4-byte body gives hw.length 4.
    return withHeader(req, rc, body, static_cast<uint16_t>(body.size()));
}

// The memory image of a packed wire record.
template <class T> Bytes image(const T& rec)
{
    // putRecord appends the record's bytes to b, which starts empty, so b holds exactly one
    // record.
    Bytes b;
    putRecord(b, rec);
    return b;
}

// The records of a list, one after the other.
template <class List, class Encode> Bytes concat(const List& items, Encode encode)
{
    // encode runs once per item in list order. Two consoles, for example, give two HsRegisterItem
    // images back to back, and an empty list gives an empty body.
    Bytes body;
    for (const auto& item : items) {
        Bytes one = encode(item);
        body.insert(body.end(), one.begin(), one.end());
    }
    return body;
}

// Text longer than size is cut off, and shorter text is padded with NULs: "abc" in 8 bytes is a,
// b, c and five zeros. Text that fills the field gets no terminating NUL.
Bytes fixedText(const std::string& text, size_t size)
{
    Bytes b(size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), b.begin());
    return b;
}

// Big-endian, high byte first: 0x1234 becomes 0x12, 0x34.
void setBe16(uint8_t (&field)[2], uint16_t v)
{
    field[0] = static_cast<uint8_t>(v >> 8);
    field[1] = static_cast<uint8_t>(v);
}

// The start of an indicator reply that goes on: return code 0, then the status word.
Bytes ledBody(uint32_t status)
{
    // The code word is little-endian, while the status word after it is big-endian.
    Bytes body;
    putLe32(body, 0);
    putBe32(body, status);
    return body;
}

}  // namespace

Header replyHeader(const Header& req, int32_t returncode, uint16_t length)
{
    // Copying the request keeps its other fields, so the reply echoes them. Only the markers,
    // state, code and length are set.
    Header h = req;
    h.setMsgstart(MSG_START_TOKEN);
    h.setHwStart(HS_BOP);
    h.setMsgstate(MSG_REPLY);
    h.setReturncode(returncode);
    h.setLength(length);
    return h;
}

// A buffer shorter than a header is left as it is. Otherwise the header is decoded, changed and
// copied back over the first MSG_HEADER_SIZE bytes, and the body is not touched.
void setReplyReturnCode(Bytes& reply, int32_t returncode)
{
    if (reply.size() < static_cast<size_t>(MSG_HEADER_SIZE))
        return;
    Header h(reply.data());
    h.setReturncode(returncode);
    std::memcpy(reply.data(), h.data(), MSG_HEADER_SIZE);
}

Bytes linkRecord(const LinkRecord& rec)
{
    LinkRecord r = rec;
    // The pad bytes are cleared, so the image never carries whatever the caller's record held
    // there.
    r.pad[0] = r.pad[1] = r.pad[2] = 0;
    return image(r);
}

Bytes deviceRecord(const DeviceRecord& rec)
{
    return image(rec);
}

Bytes networkRecord(const NetworkRecord& rec)
{
    return image(rec);
}

Bytes consoleRecord(const Console& c)
{
    // Value-initialised, so every field this function does not set stays zero.
    HsRegisterItem item{};
    item.ip = c.ip;
    item.start.tv_sec = c.start_sec;
    item.start.tv_usec = c.start_usec;
    return image(item);
}

Bytes ucodeRecord(const Cec& c)
{
    UcodeLevelRecord rec{};
    rec.frame = c.frame;
    rec.cage = c.cage;
    // At most sizeof timestamp bytes of the microcode text are copied; the rest of the field stays
    // zero.
    std::copy_n(c.ucode.begin(), std::min(c.ucode.size(), sizeof rec.timestamp), rec.timestamp);
    return image(rec);
}

Bytes powerEnvBuffer(const Board& b)
{
    // While the board is off its DCAs deliver no current or voltage; temperatures stay.
    auto reading = [&](uint16_t v) { return b.powered ? v : uint16_t{0}; };
    PowerEnvBuffer env{};
    // Each 16-bit current and voltage is stored big-endian, while each temperature is copied as a
    // single field.
    setBe16(env.DCA1_cur1, reading(b.dca[0].cur1));
    setBe16(env.DCA2_cur1, reading(b.dca[1].cur1));
    setBe16(env.DCA1_cur3, reading(b.dca[0].cur3));
    setBe16(env.DCA2_cur3, reading(b.dca[1].cur3));
    setBe16(env.DCA1_vol1, reading(b.dca[0].vol1));
    setBe16(env.DCA2_vol1, reading(b.dca[1].vol1));
    setBe16(env.DCA1_vol3, reading(b.dca[0].vol3));
    setBe16(env.DCA2_vol3, reading(b.dca[1].vol3));
    env.DCA1_temp = b.dca[0].temp;
    env.DCA2_temp = b.dca[1].temp;
    env.switch_temp1 = b.switch_temp[0];
    env.switch_temp2 = b.switch_temp[1];
    env.switch_temp3 = b.switch_temp[2];
    env.switch_temp4 = b.switch_temp[3];
    return image(env);
}

Bytes linkTableReply(const Header& req, const std::vector<LinkRecord>& recs)
{
    // hw.length is the record count, so a table of 3 links says 3, not the size of its body.
    return withHeader(req, 0, concat(recs, linkRecord), static_cast<uint16_t>(recs.size()));
}

Bytes deviceTableReply(const Header& req, const std::vector<DeviceRecord>& recs)
{
    return withHeader(req, 0, concat(recs, deviceRecord), static_cast<uint16_t>(recs.size()));
}

Bytes networkTableReply(const Header& req, const std::vector<NetworkRecord>& recs)
{
    // Unlike the link and device tables, this one's hw.length is its size in bytes.
    return withBody(req, 0, concat(recs, networkRecord));
}

Bytes notReadyReply(const Header& req)
{
    return returnCodeReply(req, DB_NOT_READY);
}

Bytes returnCodeReply(const Header& req, int32_t rc)
{
    Bytes body;
    // Casting to uint32_t keeps the bit pattern of a negative code.
    putLe32(body, static_cast<uint32_t>(rc));
    return withBody(req, rc, body);
}

Bytes bareReply(const Header& req, int32_t rc)
{
    return withBody(req, rc, {});
}

Bytes powerEnvReply(const Header& req, const Board& b)
{
    return withBody(req, 0, powerEnvBuffer(b));
}

Bytes powerEnvInvalidReply(const Header& req)
{
    return returnCodeReply(req, FRAME_OR_CAGE_INVALID);
}

Bytes consoleListReply(const Header& req, const std::vector<Console>& consoles)
{
    return withBody(req, 0, concat(consoles, consoleRecord));
}

Bytes versionReply(const Header& req, const std::string& text)
{
    return withBody(req, 0, fixedText(text, VERSION_TEXT_SIZE));
}

Bytes ucodeListReply(const Header& req, const std::vector<const Cec*>& cecs)
{
    // Each pointer is dereferenced, so every entry must point to a Cec.
    return withBody(req, 0, concat(cecs, [](const Cec* c) { return ucodeRecord(*c); }));
}

Bytes ledErrorReply(const Header& req, int32_t rc)
{
    return returnCodeReply(req, rc);
}

Bytes ledStatusReply(const Header& req, uint32_t status)
{
    return withBody(req, 0, ledBody(status));
}

Bytes ledStateReply(const Header& req, uint32_t status, uint8_t state)
{
    // The body is 4 + 4 + 1 = 9 bytes, so hw.length is 9.
    Bytes body = ledBody(status);
    body.push_back(state);
    return withBody(req, 0, body);
}

Bytes ledListReply(const Header& req, uint32_t status, const std::string& list)
{
    Bytes body = ledBody(status);
    // The location list always fills LOCATION_LIST_SIZE bytes, cut off or NUL-padded.
    Bytes text = fixedText(list, LOCATION_LIST_SIZE);
    body.insert(body.end(), text.begin(), text.end());
    return withBody(req, 0, body);
}

}  // namespace sim
