// SPDX-License-Identifier: Apache-2.0
// What a run found, as values: what the handlers hand back and every format shows. Each is
// complete when it is handed over; pointers and texts in it live until the call returns.
#ifndef KELVO_RESULTS_H
#define KELVO_RESULTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "msg.h"
#include "reply_layouts.h"

// A table that arrived whole: exactly one of the four is set.
struct TableResult {
    const std::vector<LinkRecord>* links = nullptr;
    const std::vector<DeviceRecord>* devices = nullptr;
    const std::vector<NetworkRecord>* networks = nullptr;
    const std::vector<ucodeInfo>* levels = nullptr;
};

// The registered consoles were listed (dump -H, diag, adptucode), and for diag and adptucode the
// master console taken: its host name, or null when none could be taken (no name, or none
// listed where the command needs one).
struct ConsoleListing {
    const std::string* master = nullptr;
};

// One console of dump -H, as its answer came: its version text, or why there is none.
struct ConsoleResult {
    HsRegisterItem item = {};
    const char* host = nullptr;  // its host name; null when the address has none or none was found
    bool read = false;
    const char* version = nullptr;  // read: the daemon's text, versionSize bytes
    size_t versionSize = 0;
    std::string why;  // not read: why
};

// pwr: the environment readings, or the daemon's code (power on and off, or an invalid frame
// or cage for the readings).
struct PowerResult {
    const PowerEnvBuffer* env = nullptr;  // null: the code is the answer
    int32_t code = 0;
};

// An indicator request's answer: a code that is not 0 alone, or the reply after a code of 0 (the
// status word, with the location code list or the state byte as the message type has it).
struct IndicatorResult {
    int msgType = 0;
    int32_t code = 0;
    uint32_t status = 0;
    const char* list = nullptr;
    size_t listSize = 0;
    uint8_t state = 0;
};

// diag: another console's answer, in list order; the master's answer, the status.
struct DiagOther {
    const std::string& host;
    int rc;
};
struct DiagResult {
    int rc = 0;
};

// The microcode change: the image checked (empty: none) and why it cannot be used; the daemon's
// code after a status of 0, else the status.
struct UcodeChangeResult {
    const std::string& image;
    const char* imageFault = nullptr;
    int rc = 0;
    int32_t code = 0;
};

// A daemon control request of qor that was answered; exit carries the daemon's code.
enum class ControlRequest { exit, script, internal };
struct ControlResult {
    ControlRequest request;
    int32_t code = 0;
};

// How a run failed.
struct Failure {
    enum Kind {
        refused,          // the command line (status 1): why, and the usage text
        noAnswer,         // no answer after the attempts (50): host, port, cause, attempts
        daemon,           // --strict: the daemon's failure code became the status
        emptyOrNotReady,  // 52 or 56: rc
    };
    explicit Failure(Kind k) : kind(k) {}

    Kind kind;
    std::string cause;  // refused: why; otherwise what failed
    // refused: the usage text; whether kelvo said why (not after getopt's own complaint); whether
    // the command had begun to show what was asked (the request it names).
    std::string usage;
    bool told = true;
    bool begun = false;
    std::string host;
    int port = 0;
    int attempts = 0;
    int rc = 0;
};

// --help's text, or --version's three lines.
struct About {
    const std::string* help = nullptr;
    const char* version = nullptr;
    const char* commit = nullptr;
    const char* build = nullptr;
};

#endif
