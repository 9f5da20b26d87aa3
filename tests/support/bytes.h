// SPDX-License-Identifier: Apache-2.0
// Frame bytes for every test: hex text both ways, a field-by-field builder, and the frames that
// many tests send or expect. Header-only and free of the test framework, so that the fake
// daemon and the fuzz targets share it.
#ifndef KELVO_TESTS_BYTES_H
#define KELVO_TESTS_BYTES_H

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Bytes from a hex text; blanks and other separators are ignored.
inline std::string unhex(const std::string& text)
{
    std::string out, digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// A record of type T from its wire bytes, given as hex text of exactly its size.
template <class T> T record(const char* hexText)
{
    std::string b = unhex(hexText);
    if (b.size() != sizeof(T))
        std::abort();  // the test's bytes are wrong, not the code under test
    T r{};
    std::memcpy(&r, b.data(), sizeof r);
    return r;
}

inline std::string hex(const std::string& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 0xf];
    }
    return out;
}

// The name with every character other than a letter or digit made '_': a test case's or a
// file's name.
inline std::string caseName(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// Frame bytes, built field by field.
struct Bytes {
    std::string b;
    Bytes& raw(const std::string& s)
    {
        b += s;
        return *this;
    }
    Bytes& u8(unsigned v)
    {
        b += static_cast<char>(v & 0xff);
        return *this;
    }
    Bytes& le16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& le32(uint32_t v) { return le16(v & 0xffff).le16(v >> 16); }
    Bytes& be16(unsigned v) { return u8(v >> 8).u8(v); }
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xffff); }
    Bytes& zeros(size_t n)
    {
        b.append(n, '\0');
        return *this;
    }
    size_t size() const { return b.size(); }
};

// A 70-byte reply header as a daemon sends it: announced payload length and return code.
inline Bytes replyHeader(unsigned length, int32_t returncode = 0, unsigned msgtype = 0)
{
    Bytes h;
    h.le32(0x12345678).le16(1).le16(2);           // msgstart, msgopcode, msgstate (reply)
    h.zeros(8);                                   // tid, tseq, tnum
    h.le32(0xffffffff);                           // clientfd
    h.zeros(16);                                  // user1, retry, busytry, life
    h.le32(static_cast<uint32_t>(returncode));    // returncode
    h.le32(0xabababab).u8(0).u8(0).le16(length);  // hw.start, major, minor, length
    h.zeros(18);                                  // vport, cageid, reserved1, seqnum, loc, ip
    h.u8(msgtype).zeros(3);                       // msgtype, id, user1, user2
    if (h.size() != 70)
        std::abort();
    return h;
}

// A reply header followed by the daemon's 4-byte return code.
inline Bytes code(int32_t rc)
{
    return replyHeader(0).le32(static_cast<uint32_t>(rc));
}

// A console-list reply: one 12-byte record (ip, start seconds 1000, start microseconds 5) per
// console.
inline Bytes consoleList(const std::vector<uint32_t>& ips, int32_t returncode = 0)
{
    Bytes b = replyHeader(static_cast<unsigned>(12 * ips.size()), returncode);
    for (uint32_t ip : ips)
        b.le32(ip).le32(1000).le32(5);
    return b;
}

// A console's version reply: the header, then the text in a 30-byte field.
inline Bytes versionReply(const std::string& text)
{
    std::string field = text;
    field.resize(30, '\0');
    return replyHeader(0).raw(field);
}

// The first request of a process, byte for byte: the frame as built at start, with the
// message type, the location word and the payload length filled in; the payload follows.
inline std::string firstRequest(unsigned msgtype, uint32_t loc = 0, unsigned length = 0)
{
    std::string b = unhex("78 56 34 12 01 00 00 00 00 00"    // msgstart, opcode 1, state, tid
                          "00 00 00 00 00 00 ff ff ff ff"    // tseq, tnum, clientfd -1
                          "00 00 00 00 00 00 00 00 00 00"    // user1, retry, busytry, life
                          "00 00 00 00 00 00 00 00 00 00"    // life, returncode
                          "ab ab ab ab 00 00 00 00 00 00"    // hw.start, major, minor, length
                          "00 00 00 00 00 00 00 00 00 00"    // vport, cageid, reserved1, seqnum
                          "00 00 00 00 00 00 00 00 00 00");  // loc, ip, msgtype, id, user1/2
    b[46] = static_cast<char>(length & 0xff);
    b[47] = static_cast<char>(length >> 8);
    for (int i = 0; i < 4; ++i)
        b[58 + i] = static_cast<char>((loc >> (8 * i)) & 0xff);
    b[66] = static_cast<char>(msgtype);
    return b;
}

#endif
