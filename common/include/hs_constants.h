// SPDX-License-Identifier: Apache-2.0
// Constants shared by the client and the daemon: frame markers and return codes.
#ifndef QOR_COMMON_HS_CONSTANTS_H
#define QOR_COMMON_HS_CONSTANTS_H

#include <cstdint>

const int32_t MSG_START_TOKEN = 0x12345678;  // msgstart of every frame
const uint32_t HS_BOP = 0xABABABABu;         // hw.start, begin of packet

const int MSG_HEADER_SIZE = 70;  // transfer part (40) + hardware header (30)
const int HW_HEADER_SIZE = 30;
const int MAX_HW_PACKET_SIZE = 4096;  // payload capacity of one frame

// Return codes, 32-bit values that travel between the client and the daemon.
const int QORD_SW_COMM_ERR = 50;  // connect, write or read failed; the only retried status
const int FRAME_OR_CAGE_INVALID = 51;
const int DB_NOT_READY = 52;
const int FRAME_DOWN = 53;
const int HDR_SW_COMM_ERR = 54;
const int UCODE_FILE_NOT_EXIST = 55;
const int DB_EMPTY = 56;

// Diagnostic results of the daemon.
const int RC_DIAG_STATE_NOT_SET = 19;
const int RC_DIAG_DEVDB_NOT_SET = 20;
const int RC_DIAG_RISER_NOT_SEATED = 21;
const int RC_DIAG_BIST_FAILED = 22;
const int RC_DIAG_LINE_CONT_FAILED = 23;
const int RC_DIAG_LINK_SYNC_ERROR = 24;
const int RC_DIAG_WRAP_TEST_ERROR = 25;
const int RC_DIAG_WRAP_PLUG_MISSING = 26;
const int RC_DIAG_LINK_DISABLED = 27;
const int RC_DIAG_WRAP_PLUG_INSTALLED = 28;

#endif
