#include "replies.h"

#include <algorithm>

namespace sim {

namespace {

Bytes withHeader(const Header& req, int32_t rc, const Bytes& body, uint16_t length)
{
    Header h = replyHeader(req, rc, length);
    Bytes out(MSG_HEADER_SIZE + body.size());
    std::memcpy(out.data(), h.data(), MSG_HEADER_SIZE);
    if (!body.empty()) std::memcpy(out.data() + MSG_HEADER_SIZE, body.data(), body.size());
    return out;
}

Bytes fixedText(const std::string& text, size_t size)
{
    Bytes b(size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), b.begin());
    return b;
}

}  // namespace

Header replyHeader(const Header& req, int32_t returncode, uint16_t length)
{
    Header h = req;
    h.setMsgstart(MSG_START_TOKEN);
    h.setHwStart(HS_BOP);
    h.setMsgstate(MSG_REPLY);
    h.setReturncode(returncode);
    h.setLength(length);
    return h;
}

void setReplyReturnCode(Bytes& reply, int32_t returncode)
{
    if (reply.size() < static_cast<size_t>(MSG_HEADER_SIZE)) return;
    Header h(reply.data());
    h.setReturncode(returncode);
    std::memcpy(reply.data(), h.data(), MSG_HEADER_SIZE);
}

Bytes linkRecord(const LinkRecord& rec)
{
    LinkRecord r = rec;
    r.pad[0] = r.pad[1] = r.pad[2] = 0;
    Bytes b;
    putRecord(b, r);
    return b;
}

Bytes deviceRecord(const DeviceRecord& rec)
{
    Bytes b;
    putRecord(b, rec);
    return b;
}

Bytes networkRecord(const NetworkRecord& rec)
{
    Bytes b;
    putRecord(b, rec);
    return b;
}

Bytes consoleRecord(const Console& c)
{
    HsRegisterItem item{};
    item.ip = c.ip;
    item.start.tv_sec = c.start_sec;
    item.start.tv_usec = c.start_usec;
    Bytes b;
    putRecord(b, item);
    return b;
}

Bytes ucodeRecord(const Cec& c)
{
    Bytes b;
    putLe32(b, static_cast<uint32_t>(c.frame));
    putLe32(b, static_cast<uint32_t>(c.cage));
    Bytes text = fixedText(c.ucode, UCODE_TIMESTAMP_SIZE);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes powerEnvBuffer(const Board& b)
{
    // While the board is off its DCAs deliver no current or voltage; temperatures stay.
    auto reading = [&](uint16_t v) { return b.powered ? v : uint16_t{0}; };
    Bytes out;
    putBe16(out, reading(b.dca[0].cur1));
    putBe16(out, reading(b.dca[1].cur1));
    putBe16(out, reading(b.dca[0].cur3));
    putBe16(out, reading(b.dca[1].cur3));
    putBe16(out, reading(b.dca[0].vol1));
    putBe16(out, reading(b.dca[1].vol1));
    putBe16(out, reading(b.dca[0].vol3));
    putBe16(out, reading(b.dca[1].vol3));
    out.push_back(b.dca[0].temp);
    out.push_back(b.dca[1].temp);
    for (uint8_t t : b.switch_temp) out.push_back(t);
    return out;
}

Bytes linkTableReply(const Header& req, const std::vector<LinkRecord>& recs)
{
    Bytes body;
    for (const auto& r : recs) {
        Bytes one = linkRecord(r);
        body.insert(body.end(), one.begin(), one.end());
    }
    return withHeader(req, 0, body, static_cast<uint16_t>(recs.size()));
}

Bytes deviceTableReply(const Header& req, const std::vector<DeviceRecord>& recs)
{
    Bytes body;
    for (const auto& r : recs) putRecord(body, r);
    return withHeader(req, 0, body, static_cast<uint16_t>(recs.size()));
}

Bytes networkTableReply(const Header& req, const std::vector<NetworkRecord>& recs)
{
    Bytes body;
    for (const auto& r : recs) putRecord(body, r);
    return withHeader(req, 0, body, static_cast<uint16_t>(body.size()));
}

Bytes notReadyReply(const Header& req)
{
    Bytes body;
    putLe32(body, DB_NOT_READY);
    return withHeader(req, DB_NOT_READY, body, 4);
}

Bytes returnCodeReply(const Header& req, int32_t rc)
{
    Bytes body;
    putLe32(body, static_cast<uint32_t>(rc));
    return withHeader(req, rc, body, 4);
}

Bytes bareReply(const Header& req, int32_t rc) { return withHeader(req, rc, {}, 0); }

Bytes powerEnvReply(const Header& req, const Board& b) { return withHeader(req, 0, powerEnvBuffer(b), 22); }

Bytes powerEnvInvalidReply(const Header& req)
{
    Bytes body;
    putLe32(body, FRAME_OR_CAGE_INVALID);
    return withHeader(req, FRAME_OR_CAGE_INVALID, body, 4);
}

Bytes consoleListReply(const Header& req, const std::vector<Console>& consoles)
{
    Bytes body;
    for (const auto& c : consoles) {
        Bytes one = consoleRecord(c);
        body.insert(body.end(), one.begin(), one.end());
    }
    return withHeader(req, 0, body, static_cast<uint16_t>(body.size()));
}

Bytes versionReply(const Header& req, const std::string& text)
{
    return withHeader(req, 0, fixedText(text, kVersionTextSize), kVersionTextSize);
}

Bytes ucodeListReply(const Header& req, const std::vector<const Cec*>& cecs)
{
    Bytes body;
    for (const Cec* c : cecs) {
        Bytes one = ucodeRecord(*c);
        body.insert(body.end(), one.begin(), one.end());
    }
    return withHeader(req, 0, body, static_cast<uint16_t>(body.size()));
}

Bytes ledErrorReply(const Header& req, int32_t rc)
{
    Bytes body;
    putLe32(body, static_cast<uint32_t>(rc));
    return withHeader(req, rc, body, 4);
}

Bytes ledStatusReply(const Header& req, uint32_t status)
{
    Bytes body;
    putLe32(body, 0);
    putBe32(body, status);
    return withHeader(req, 0, body, 8);
}

Bytes ledStateReply(const Header& req, uint32_t status, uint8_t state)
{
    Bytes body;
    putLe32(body, 0);
    putBe32(body, status);
    body.push_back(state);
    return withHeader(req, 0, body, 9);
}

Bytes ledListReply(const Header& req, uint32_t status, const std::string& list)
{
    Bytes body;
    putLe32(body, 0);
    putBe32(body, status);
    Bytes text = fixedText(list, kLocationListSize);
    body.insert(body.end(), text.begin(), text.end());
    return withHeader(req, 0, body, static_cast<uint16_t>(body.size()));
}

}  // namespace sim
