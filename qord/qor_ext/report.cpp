// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <arpa/inet.h>

#include <atomic>

#include "cli_out.h"
#include "hs_constants.h"
#include "qord_defaults.h"

// A linear search over 17 pairs; if two constants shared a value, the pair listed first would give
// the name.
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
    for (const auto& n : names)
        if (n.code == rc)
            return n.name;
    return nullptr;
}

std::string consoleAddress(uint32_t ip)
{
    struct in_addr a;
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Clears what the last attempt recorded, so that only the attempt that is reported leaves lines
// for standard error.
void Report::attempt()
{
    notes_.clear();
    daemonRc_ = 0;
    daemonHost_.clear();
    newAttempt();
}

// A code of 0 records nothing; a non-zero one replaces the last code and host and adds one line of
// its own, so several codes give several lines.
void Report::note(const std::string& host, int32_t rc)
{
    if (rc == 0)
        return;
    daemonRc_ = rc;
    daemonHost_ = host;
    const char* name = returnCodeName(rc);
    notes_.push_back("kelvo: " + daemonAt(host, port_) + " answered " + std::to_string(rc) +
                     (name ? std::string(" (") + name + ")" : ""));
}

void Report::daemonCode(const std::string& host, int32_t rc, bool lineEnd)
{
    showDaemonCode(rc, lineEnd);
    note(host, rc);
}

void Report::exitAnswered(const std::string& host, int32_t rc)
{
    showExit(rc);
    note(host, rc);
}

// Only a run that would end with 0 while a daemon code is on record is changed. The code becomes
// the status if it lies in 1 to 255: 52 gives 52, while 300 or -1 gives 255.
int Report::strictStatus(int rc)
{
    if (rc != 0 || daemonRc_ == 0)
        return rc;
    notesDecideStatus_ = true;
    const char* name = returnCodeName(daemonRc_);
    daemonFailure(daemonHost_, port_,
                  "answered " + std::to_string(daemonRc_) +
                      (name ? std::string(" (") + name + ")" : ""));
    return daemonRc_ > 0 && daemonRc_ <= 255 ? daemonRc_ : 255;
}

void Report::finish(int status)
{
    // The recorded lines go out only when the run ends with 0, or when strictStatus made its
    // status from them.
    if (status == 0 || notesDecideStatus_)
        for (const std::string& n : notes_)
            errLine(n);
    end(status);
}

namespace {

// Atomic, so that rewindOutput, which runs in a signal handler, reads a whole pointer even while
// it is being set.
std::atomic<bool (*)()> outputRewind{nullptr};

}  // namespace

void setOutputRewind(bool (*rewind)())
{
    outputRewind.store(rewind);
}

bool rewindOutput()
{
    bool (*rewind)() = outputRewind.load();
    // False when no rewind routine was set, and false when the routine reports that it cannot
    // rewind.
    return rewind != nullptr && rewind();
}
