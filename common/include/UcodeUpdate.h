// Adapter microcode level of one complex.
#ifndef QOR_COMMON_UCODEUPDATE_H
#define QOR_COMMON_UCODEUPDATE_H

#include <cstdint>
#include <string>

// On the wire a level record is 16 bytes: frame (4), cage (4), then 8 bytes of timestamp text
// that end at the first NUL or run all 8 bytes.
const int UCODE_RECORD_SIZE = 16;
const int UCODE_TIMESTAMP_SIZE = 8;

struct ucodeInfo {
    int32_t frame = 0;
    int32_t cage = 0;
    std::string timestamp;
};

#endif
