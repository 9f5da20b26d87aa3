// SPDX-License-Identifier: Apache-2.0
// Records of the daemon's link, device and network tables, as they travel (little-endian).
#ifndef QOR_EXT_DEVICERECORD_H
#define QOR_EXT_DEVICERECORD_H

#include <cstddef>
#include <cstdint>

#include "locid.h"

#pragma pack(push, 1)
//    0  4  lnk_id         near end
//    4  4  port
//    8  4  neighbor_id    far end
//   12  4  neighbor_port
//   16  1  riser
//   17  3  padding
//   20  4  status
//   24  4  link_errbits
struct LinkRecord {
    loc_id_t lnk_id;
    uint32_t port;
    loc_id_t neighbor_id;
    uint32_t neighbor_port;
    uint8_t riser;
    uint8_t pad[3];
    uint32_t status;
    uint32_t link_errbits;
};

//    0  4  dev_id
//    4  4  pid
//    8  4  status
//   12  4  dev_errbits
//   16  4  plane_id       printed only for network 0
struct DeviceRecord {
    loc_id_t dev_id;
    uint32_t pid;
    uint32_t status;
    uint32_t dev_errbits;
    uint32_t plane_id;
};

// The plane a device is printed with: plane_id on network 0, else the location's plane field.
inline unsigned devicePlane(const DeviceRecord& d)
{
    return d.dev_id.getNetwork() == 0 ? d.plane_id : static_cast<unsigned>(d.dev_id.getPlane());
}

//    0  4  network        grouping key
//    4  4  num_planes
//    8  4  plane_id
//   12  4  num_ISBs
//   16  4  num_NSBs
//   20  4  num_endpoints
struct NetworkRecord {
    uint32_t network;
    uint32_t num_planes;
    uint32_t plane_id;
    uint32_t num_ISBs;
    uint32_t num_NSBs;
    uint32_t num_endpoints;
};
#pragma pack(pop)

static_assert(sizeof(LinkRecord) == 28, "link record is 28 bytes");
static_assert(offsetof(LinkRecord, neighbor_id) == 8, "wire offset");
static_assert(offsetof(LinkRecord, riser) == 16, "wire offset");
static_assert(offsetof(LinkRecord, status) == 20, "wire offset");
static_assert(offsetof(LinkRecord, link_errbits) == 24, "wire offset");
static_assert(sizeof(DeviceRecord) == 20, "device record is 20 bytes");
static_assert(offsetof(DeviceRecord, plane_id) == 16, "wire offset");
static_assert(sizeof(NetworkRecord) == 24, "network record is 24 bytes");
static_assert(offsetof(NetworkRecord, num_endpoints) == 20, "wire offset");

#endif
