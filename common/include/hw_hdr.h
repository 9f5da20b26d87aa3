// SPDX-License-Identifier: Apache-2.0
// The 30-byte hardware header that closes every frame header.
#ifndef QOR_COMMON_HW_HDR_H
#define QOR_COMMON_HW_HDR_H

#include <cstddef>
#include <cstdint>

#include "locid.h"

// Offsets are within the hardware header; add 40 for the offset in the frame.
//
//    0  4  start      begin-of-packet marker HS_BOP
//    4  1  major
//    5  1  minor
//    6  2  length     payload bytes that follow the header
//    8  4  vport      end-point id of the internal request
//   12  1  cageid
//   13  1  reserved1
//   14  4  seqnum
//   18  4  loc        loc_id_t of the addressed hardware
//   22  4  ip
//   26  1  msgtype    MSG_TYPE code
//   27  1  id         component id of the internal request
//   28  1  user1
//   29  1  user2
//
// Every integer is in the sender's native (little-endian) order.
#pragma pack(push, 1)
struct HW_HDR {
    uint32_t start;
    uint8_t major;
    uint8_t minor;
    uint16_t length;
    uint32_t vport;
    uint8_t cageid;
    uint8_t reserved1;
    uint32_t seqnum;
    loc_id_t loc;
    uint32_t ip;
    uint8_t msgtype;
    uint8_t id;
    uint8_t user1;
    uint8_t user2;
};
#pragma pack(pop)

static_assert(sizeof(HW_HDR) == 30, "hardware header is 30 bytes");
static_assert(offsetof(HW_HDR, length) == 6, "wire offset");
static_assert(offsetof(HW_HDR, vport) == 8, "wire offset");
static_assert(offsetof(HW_HDR, loc) == 18, "wire offset");
static_assert(offsetof(HW_HDR, msgtype) == 26, "wire offset");
static_assert(offsetof(HW_HDR, id) == 27, "wire offset");
static_assert(offsetof(HW_HDR, user1) == 28, "wire offset");
static_assert(offsetof(HW_HDR, user2) == 29, "wire offset");

#endif
