// SPDX-License-Identifier: Apache-2.0
#include "return_codes.h"

#include <arpa/inet.h>

#include "hs_constants.h"
#include "qord_defaults.h"

// Looks the code up in a fixed table of 17 code and name pairs; the name is a string literal, so
// the pointer stays valid for the whole process.
const char* returnCodeName(int rc)
{
    static const struct {
        int code;
        const char* name;
    } names[] = {
        {QORD_SW_COMM_ERR, "QORD_SW_COMM_ERR"},
        {FRAME_OR_CAGE_INVALID, "FRAME_OR_CAGE_INVALID"},
        {DB_NOT_READY, "DB_NOT_READY"},
        {FRAME_DOWN, "FRAME_DOWN"},
        {HDR_SW_COMM_ERR, "HDR_SW_COMM_ERR"},
        {UCODE_FILE_NOT_EXIST, "UCODE_FILE_NOT_EXIST"},
        {DB_EMPTY, "DB_EMPTY"},
        {RC_DIAG_STATE_NOT_SET, "RC_DIAG_STATE_NOT_SET"},
        {RC_DIAG_DEVDB_NOT_SET, "RC_DIAG_DEVDB_NOT_SET"},
        {RC_DIAG_RISER_NOT_SEATED, "RC_DIAG_RISER_NOT_SEATED"},
        {RC_DIAG_BIST_FAILED, "RC_DIAG_BIST_FAILED"},
        {RC_DIAG_LINE_CONT_FAILED, "RC_DIAG_LINE_CONT_FAILED"},
        {RC_DIAG_LINK_SYNC_ERROR, "RC_DIAG_LINK_SYNC_ERROR"},
        {RC_DIAG_WRAP_TEST_ERROR, "RC_DIAG_WRAP_TEST_ERROR"},
        {RC_DIAG_WRAP_PLUG_MISSING, "RC_DIAG_WRAP_PLUG_MISSING"},
        {RC_DIAG_LINK_DISABLED, "RC_DIAG_LINK_DISABLED"},
        {RC_DIAG_WRAP_PLUG_INSTALLED, "RC_DIAG_WRAP_PLUG_INSTALLED"},
    };
    // The first pair with the same code wins; a code that no pair lists falls through to null.
    for (const auto& n : names)
        if (n.code == rc)
            return n.name;
    return nullptr;
}

std::string consoleAddress(uint32_t ip)
{
    struct in_addr a;
    a.s_addr = htonl(ip);
    // INET_ADDRSTRLEN holds the longest dotted address and its terminator, and the buffer starts
    // zeroed.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
