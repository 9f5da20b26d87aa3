// SPDX-License-Identifier: Apache-2.0
// Reply bodies: what follows the 70-byte reply header of each request, laid out once for the
// client that reads them and the daemon side that writes them. The header is XFER_MSG (msg.h);
// the table records are LinkRecord, DeviceRecord and NetworkRecord (DeviceRecord.h), the console
// record HsRegisterItem (msg.h).
//
// Integers travel little-endian like the frame's, except the readings of the power environment
// buffer and the indicator status word, which are big-endian.
//
//   request                      hw.length   body
//   EXT_LINK_TABLE 225           n           n LinkRecord, or 4: the not-ready body, or 0: empty
//   EXT_DEVICE_TABLE 224         n           n DeviceRecord, the same for 4 and 0
//   EXT_NETWORK_TABLE 226        bytes       NetworkRecord each, the same for 4 and 0
//   EXT_LIST_VRX 231             bytes       HsRegisterItem each; 0: empty
//   EXT_LIST_UCODE 243           bytes       UcodeLevelRecord each; 0: empty
//   EXT_RPM_VERSION 241          30          the version text
//   EXT_POWER_ENV 230            22          PowerEnvBuffer, or 4 with returncode 51: none read
//   EXT_POWER_ON/OFF 228, 229    4           one return code
//   diagnostics 232-239          4           one return code
//   EXT_CHANGE_UCODE 242         4           one return code
//   EXT_QOR_EXIT 227             4           one return code
//   indicators 49-56             4, 8, 9,    the indicator reply below
//                                or 124
//   QR_INTERNAL 160,             0           none
//   QR_SYS_SCRIPT 183
#ifndef QOR_COMMON_REPLY_LAYOUTS_H
#define QOR_COMMON_REPLY_LAYOUTS_H

#include <cstddef>
#include <cstdint>

// Return code: one signed 32-bit integer, little-endian. The whole body of the power on and off,
// diagnostic, microcode change and exit replies, and the first item of every indicator reply.
const int RETURN_CODE_SIZE = 4;

// Not ready: a table reply whose hw.length is 4 holds one return code (DB_NOT_READY) in place of
// records. The client takes the length alone as the answer; the code must arrive but is not
// looked at.
const int NOT_READY_LENGTH = RETURN_CODE_SIZE;

// Version text: 30 bytes, NUL-padded. The text ends at the first NUL or runs all 30 bytes.
const int VERSION_TEXT_SIZE = 30;

// Location code: the 30-byte payload of the identify-state requests (DCA_LEDSETSTATE,
// DCA_LEDGETSTATE), hw.length 30. A shorter code is NUL-padded; one of 30 characters or more
// fills the field with its first 30 and has no NUL.
const int LOCATION_CODE_SIZE = 30;

// Indicator reply (DCA_ATTNSUPPORT to DCA_LEDGETSTATE, 49 to 56):
//
//    0    4  returncode  signed 32-bit, little-endian; the reply ends here unless it is 0
//    4    4  status      unsigned 32-bit, big-endian
//    8    1  ledstate    types 51, 52, 55 and 56: the indicator's state
//    8  116  buf         type 54: the location code list, text that ends at the first NUL or
//                        runs all 116 bytes
const int LED_STATUS_SIZE = 4;
const int LED_STATE_SIZE = 1;
const int LOCATION_LIST_SIZE = 116;

// Power environment buffer: 22 bytes of unsigned readings. The eight 16-bit readings are
// big-endian (most significant byte first); a reading is a raw number with no unit or scale.
//
//    0  2  DCA1_cur1     first DCA, current reading 1
//    2  2  DCA2_cur1     second DCA, current reading 1
//    4  2  DCA1_cur3     first DCA, current reading 3
//    6  2  DCA2_cur3     second DCA, current reading 3
//    8  2  DCA1_vol1     first DCA, voltage reading 1
//   10  2  DCA2_vol1     second DCA, voltage reading 1
//   12  2  DCA1_vol3     first DCA, voltage reading 3
//   14  2  DCA2_vol3     second DCA, voltage reading 3
//   16  1  DCA1_temp     first DCA, temperature
//   17  1  DCA2_temp     second DCA, temperature
//   18  1  switch_temp1  switch temperatures 1 to 4
//   19  1  switch_temp2
//   20  1  switch_temp3
//   21  1  switch_temp4
const int POWER_ENV_SIZE = 22;

#pragma pack(push, 1)
struct PowerEnvBuffer {
    uint8_t DCA1_cur1[2];
    uint8_t DCA2_cur1[2];
    uint8_t DCA1_cur3[2];
    uint8_t DCA2_cur3[2];
    uint8_t DCA1_vol1[2];
    uint8_t DCA2_vol1[2];
    uint8_t DCA1_vol3[2];
    uint8_t DCA2_vol3[2];
    uint8_t DCA1_temp;
    uint8_t DCA2_temp;
    uint8_t switch_temp1;
    uint8_t switch_temp2;
    uint8_t switch_temp3;
    uint8_t switch_temp4;
};
#pragma pack(pop)

// A current or voltage of the buffer: two bytes, the most significant first.
inline uint16_t be16(const uint8_t (&p)[2])
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

static_assert(sizeof(PowerEnvBuffer) == POWER_ENV_SIZE, "power environment buffer is 22 bytes");
static_assert(offsetof(PowerEnvBuffer, DCA2_cur1) == 2, "wire offset");
static_assert(offsetof(PowerEnvBuffer, DCA1_cur3) == 4, "wire offset");
static_assert(offsetof(PowerEnvBuffer, DCA1_vol1) == 8, "wire offset");
static_assert(offsetof(PowerEnvBuffer, DCA1_vol3) == 12, "wire offset");
static_assert(offsetof(PowerEnvBuffer, DCA1_temp) == 16, "wire offset");
static_assert(offsetof(PowerEnvBuffer, switch_temp1) == 18, "wire offset");
static_assert(offsetof(PowerEnvBuffer, switch_temp4) == 21, "wire offset");

// Microcode level record, one per complex in the EXT_LIST_UCODE reply; the client reads it in
// two reads of 8 bytes, frame and cage, then the timestamp.
//
//    0  4  frame      signed 32-bit
//    4  4  cage       signed 32-bit
//    8  8  timestamp  text that ends at the first NUL or runs all 8 bytes
const int UCODE_RECORD_SIZE = 16;
const int UCODE_TIMESTAMP_SIZE = 8;

#pragma pack(push, 1)
struct UcodeLevelRecord {
    int32_t frame;
    int32_t cage;
    char timestamp[UCODE_TIMESTAMP_SIZE];
};
#pragma pack(pop)

static_assert(sizeof(UcodeLevelRecord) == UCODE_RECORD_SIZE, "microcode level record is 16 bytes");
static_assert(offsetof(UcodeLevelRecord, cage) == 4, "wire offset");
static_assert(offsetof(UcodeLevelRecord, timestamp) == 8, "wire offset");

#endif
