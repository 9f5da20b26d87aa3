// SPDX-License-Identifier: Apache-2.0
// The one frame type of the daemon's protocol, its message types and the console record.
#ifndef QOR_COMMON_MSG_H
#define QOR_COMMON_MSG_H

#include <cstddef>
#include <cstdint>

#include "hs_constants.h"
#include "hw_hdr.h"

// Message type carried in hw.msgtype. Only the codes with a name of their own are listed;
// the families span the ranges noted beside them.
enum MSG_TYPE {
    MSG_ILLEGAL = 0,

    // hardware-server registration and status, 1-8
    HS_REGISTRATION = 1,
    HS_QUERYBPA = 2,
    HS_QUERYCSP = 3,
    HS_RAW = 4,
    HS_VERSION = 4,
    HS_BPAUP = 5,
    HS_CSPUP = 6,
    HS_BPADOWN = 7,
    HS_CSPDOWN = 8,

    // power-assembly commands, 16-47
    BPA_TYPEMODELSERIAL = 16,
    BPA_SETFRAME = 47,

    // attention and identify indicators, 49-56
    DCA_ATTNSUPPORT = 49,
    DCA_ATTNLIST = 50,
    DCA_ATTNSETSTATE = 51,
    DCA_ATTNGETSTATE = 52,
    DCA_LEDSUPPORT = 53,
    DCA_LEDLIST = 54,
    DCA_LEDSETSTATE = 55,
    DCA_LEDGETSTATE = 56,

    // riser, scan-path, chassis and reset commands, 64-77
    DCA_RISERINVENTORY = 64,
    DCA_READRISERI2C = 77,

    // service-processor commands, 80-121
    CSP_GETSMALINKINFO = 80,
    CSP_VERIFYLINKDATA = 121,

    // asynchronous notifications, 128-157
    ASYNCH_START = 128,

    // daemon-internal messages, 160-190
    QR_INTERNAL = 160,
    QR_SYS_SCRIPT = 183,
    QR_SMANOTUSED = 190,

    // the daemon's external interface, 224-243
    EXT_DEVICE_TABLE = 224,
    EXT_LINK_TABLE = 225,
    EXT_NETWORK_TABLE = 226,
    EXT_QOR_EXIT = 227,
    EXT_POWER_ON = 228,
    EXT_POWER_OFF = 229,
    EXT_POWER_ENV = 230,
    EXT_LIST_VRX = 231,
    EXT_LINK_TEST = 232,
    EXT_LINE_TEST = 233,
    EXT_TOOL_TEST = 234,
    EXT_CABLE_TEST = 235,
    EXT_ADAPTER_TEST = 236,
    EXT_RISER_TEST = 237,
    EXT_START_WRAP = 238,
    EXT_CANCEL_WRAP = 239,
    EXT_HW_INFO = 240,
    EXT_RPM_VERSION = 241,
    EXT_CHANGE_UCODE = 242,
    EXT_LIST_UCODE = 243,

    MAX_MSG_TYPES = 244
};

enum MSGSTATE {
    MSG_INTERNAL = 0,
    MSG_REQUEST = 1,
    MSG_REPLY = 2,
    MSG_TRAN = 3,
    MSG_COMMIT = 4,
    MSG_ABORT = 5,
    MSG_REQBUSY = 16,
    MSG_TRANBUSY = 32
};

// The frame. Its first MSG_HEADER_SIZE bytes go on the stream ahead of hw.length payload
// bytes, in requests and replies alike; the memory image is the wire image (little-endian).
//
//    0  4  msgstart    MSG_START_TOKEN
//    4  2  msgopcode
//    6  2  msgstate    MSGSTATE
//    8  4  tid
//   12  2  tseq
//   14  2  tnum
//   16  4  clientfd
//   20  4  user1
//   24  2  retry
//   26  2  busytry
//   28  8  life       seconds, microseconds (two 32-bit words)
//   36  4  returncode the daemon's result in a reply
//   40 30  hw         HW_HDR
//   70     payload    MAX_HW_PACKET_SIZE bytes
#pragma pack(push, 1)
struct XFER_MSG {
    int32_t msgstart;
    int16_t msgopcode;
    int16_t msgstate = 0;  // neither the constructor nor clear() sets these five
    int32_t tid = 0;
    int16_t tseq = 0;
    int16_t tnum = 0;
    int32_t clientfd;
    int32_t user1;
    int16_t retry;
    int16_t busytry = 0;
    struct {
        int32_t tv_sec;
        int32_t tv_usec;
    } life;
    int32_t returncode;
    HW_HDR hw;
    unsigned char payload[MAX_HW_PACKET_SIZE] = {};

    XFER_MSG();
    void clear();
};
#pragma pack(pop)

static_assert(sizeof(XFER_MSG) == 4166, "frame is 4166 bytes");
static_assert(offsetof(XFER_MSG, msgopcode) == 4, "wire offset");
static_assert(offsetof(XFER_MSG, msgstate) == 6, "wire offset");
static_assert(offsetof(XFER_MSG, tid) == 8, "wire offset");
static_assert(offsetof(XFER_MSG, clientfd) == 16, "wire offset");
static_assert(offsetof(XFER_MSG, user1) == 20, "wire offset");
static_assert(offsetof(XFER_MSG, retry) == 24, "wire offset");
static_assert(offsetof(XFER_MSG, life) == 28, "wire offset");
static_assert(offsetof(XFER_MSG, returncode) == 36, "wire offset");
static_assert(offsetof(XFER_MSG, hw) == 40, "wire offset");
static_assert(offsetof(XFER_MSG, payload) == MSG_HEADER_SIZE, "payload follows the header");

// Payload bytes that clear() zeroes; the rest keeps what an earlier request or reply left.
const int XFER_CLEAR_PAYLOAD = 1448;

inline XFER_MSG::XFER_MSG()
{
    hw.start = HS_BOP;
    hw.major = 0;
    hw.minor = 0;
    hw.length = 0;
    hw.vport = 0;
    hw.cageid = 0;
    hw.reserved1 = 0;
    hw.seqnum = 0;
    hw.loc = loc_id_t();
    hw.ip = 0;
    hw.msgtype = 0;
    hw.id = 0;
    hw.user1 = 0;
    hw.user2 = 0;
    clear();
}

// Resets the transfer part for a new request. msgstate, tid, tseq, tnum, busytry and hw are
// left as they are, and only the first XFER_CLEAR_PAYLOAD payload bytes are zeroed.
inline void XFER_MSG::clear()
{
    msgstart = MSG_START_TOKEN;
    msgopcode = 1;
    clientfd = -1;
    user1 = 0;
    retry = 0;
    returncode = 0;
    life.tv_sec = 0;
    life.tv_usec = 0;
    for (int i = 0; i < XFER_CLEAR_PAYLOAD; ++i)
        payload[i] = 0;
}

// One registered management console, 12 bytes. ip holds the first octet in its most
// significant byte; like every integer it travels little-endian.
#pragma pack(push, 1)
struct HsRegisterItem {
    uint32_t ip;
    struct {
        int32_t tv_sec;
        int32_t tv_usec;
    } start;
};
#pragma pack(pop)

static_assert(sizeof(HsRegisterItem) == 12, "console record is 12 bytes");

#endif
