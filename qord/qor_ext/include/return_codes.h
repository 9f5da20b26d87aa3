// SPDX-License-Identifier: Apache-2.0
// Names for what the daemon answers: its return codes, and a console's address word.
#ifndef QOR_EXT_RETURN_CODES_H
#define QOR_EXT_RETURN_CODES_H

#include <cstdint>
#include <string>

// The symbolic name of a return code or diagnostic result of the daemon, or null for a code
// without one (0, success, among them).
const char* returnCodeName(int rc);

// A console's address word (HsRegisterItem::ip, in host order) in dotted form.
std::string consoleAddress(uint32_t ip);

#endif
