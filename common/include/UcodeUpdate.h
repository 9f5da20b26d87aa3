// SPDX-License-Identifier: Apache-2.0
// Adapter microcode level of one complex.
#ifndef QOR_COMMON_UCODEUPDATE_H
#define QOR_COMMON_UCODEUPDATE_H

#include <cstdint>
#include <string>

#include "reply_layouts.h"  // its wire image, UcodeLevelRecord

struct ucodeInfo {
    int32_t frame = 0;
    int32_t cage = 0;
    std::string timestamp;
};

#endif
