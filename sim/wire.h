// SPDX-License-Identifier: Apache-2.0
// The 70-byte frame header as the simulator sees it, little/big-endian byte writers, and the
// message types by name and by the shape of their replies.
//
// The header layout is the shared one (msg.h, hw_hdr.h): fields are read and written at the
// offsets of XFER_MSG and HW_HDR, so the two sides of the wire cannot drift apart. The frame
// class itself is not instantiated here; its constructor belongs to the client.
#ifndef QORD_SIM_WIRE_H
#define QORD_SIM_WIRE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "msg.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "frame and records travel as the little-endian memory image");

namespace sim {

using Bytes = std::vector<uint8_t>;

void putLe16(Bytes& out, uint16_t v);
void putLe32(Bytes& out, uint32_t v);
void putBe16(Bytes& out, uint16_t v);
void putBe32(Bytes& out, uint32_t v);
// Appends the memory image of a packed wire record.
template <class T> void putRecord(Bytes& out, const T& rec)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    out.insert(out.end(), p, p + sizeof rec);
}

std::string toHex(const uint8_t* p, size_t n);
inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}
// Accepts pairs of hex digits, with blanks, colons or dashes between bytes allowed.
bool fromHex(const std::string& text, Bytes& out);

// Message type names, for faults, logs and records: the 29 request types of the client, the
// one external type it does not send, and "MSG_<n>" for the rest.
std::string msgTypeName(int type);
int msgTypeFromName(const std::string& name);  // -1 if unknown
bool isClientRequest(int type);

// Message types by the shape of their reply.
bool isTable(int type);            // the three table dumps
bool hasList(int type);            // a table or a list, which may come back empty
bool isDiag(int type);             // the eight diagnostics
bool isLed(int type);              // the attention and identify indicators
bool carriesReturnCode(int type);  // a reply body of one return code and nothing else

class Header {
public:
    static constexpr size_t kHw = offsetof(XFER_MSG, hw);

    Header() = default;
    explicit Header(const uint8_t* p) { std::memcpy(b_.data(), p, b_.size()); }

    const uint8_t* data() const { return b_.data(); }

    int32_t msgstart() const { return get<int32_t>(offsetof(XFER_MSG, msgstart)); }
    int16_t msgopcode() const { return get<int16_t>(offsetof(XFER_MSG, msgopcode)); }
    int16_t msgstate() const { return get<int16_t>(offsetof(XFER_MSG, msgstate)); }
    int32_t returncode() const { return get<int32_t>(offsetof(XFER_MSG, returncode)); }
    uint32_t hwStart() const { return get<uint32_t>(kHw + offsetof(HW_HDR, start)); }
    uint16_t length() const { return get<uint16_t>(kHw + offsetof(HW_HDR, length)); }
    uint32_t vport() const { return get<uint32_t>(kHw + offsetof(HW_HDR, vport)); }
    loc_id_t loc() const { return loc_id_t::fromWord(get<uint32_t>(kHw + offsetof(HW_HDR, loc))); }
    uint8_t msgtype() const { return b_[kHw + offsetof(HW_HDR, msgtype)]; }
    uint8_t id() const { return b_[kHw + offsetof(HW_HDR, id)]; }
    uint8_t user1() const { return b_[kHw + offsetof(HW_HDR, user1)]; }
    uint8_t user2() const { return b_[kHw + offsetof(HW_HDR, user2)]; }

    void setMsgstart(int32_t v) { set(offsetof(XFER_MSG, msgstart), v); }
    void setMsgstate(int16_t v) { set(offsetof(XFER_MSG, msgstate), v); }
    void setReturncode(int32_t v) { set(offsetof(XFER_MSG, returncode), v); }
    void setHwStart(uint32_t v) { set(kHw + offsetof(HW_HDR, start), v); }
    void setLength(uint16_t v) { set(kHw + offsetof(HW_HDR, length), v); }
    void setLoc(loc_id_t l) { set(kHw + offsetof(HW_HDR, loc), l.word()); }
    void setMsgtype(uint8_t v) { b_[kHw + offsetof(HW_HDR, msgtype)] = v; }
    void setUser1(uint8_t v) { b_[kHw + offsetof(HW_HDR, user1)] = v; }
    void setUser2(uint8_t v) { b_[kHw + offsetof(HW_HDR, user2)] = v; }

private:
    template <class T> T get(size_t off) const
    {
        T v;
        std::memcpy(&v, b_.data() + off, sizeof v);
        return v;
    }
    template <class T> void set(size_t off, T v) { std::memcpy(b_.data() + off, &v, sizeof v); }

    std::array<uint8_t, MSG_HEADER_SIZE> b_{};
};

}  // namespace sim

#endif
