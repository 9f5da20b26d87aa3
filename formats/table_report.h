// SPDX-License-Identifier: Apache-2.0
// --table: every table, list and reading as aligned columns under one header line, one line per
// record, for people (scripts read --json). Each column but the last has a fixed width, taken
// from the widest value of its field, so that a line goes out as soon as its record is handed
// over, however many follow. A text from another machine is escaped, and cut to its column when
// the column is not the last, so that it never moves the columns after it.
#ifndef QOR_EXT_TABLE_REPORT_H
#define QOR_EXT_TABLE_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "text_report.h"

// A column of a table: its header word and its width (0 for the last column, never padded).
struct TableColumn {
    const char* name;
    size_t width;
};

// A text as a cell shows it: printable ASCII as it is, a backslash as "\\", every other byte
// (control bytes, line feeds and tabs among them) as \xHH. A width other than 0 cuts a longer
// result to that width, ending in "...", never inside an escape.
std::string tableCell(const char* s, size_t n, size_t width = 0);

// The usage path, --help, --version and a failure's "50" are as the text has them.
class TableReport : public PlainReport {
public:
    explicit TableReport(int port) : PlainReport(port) {}

    void attempt() override;
    void links(const std::vector<LinkRecord>& links) override;
    void devices(const std::vector<DeviceRecord>& devices) override;
    void networks(const std::vector<NetworkRecord>& records) override;
    void levels(const std::vector<ucodeInfo>& levels) override;
    void consoles() override;
    void console(const HsRegisterItem& c) override;
    void consoleVersion(const std::string& host, const char* text, size_t n) override;
    void consoleUnread(const char* host, const std::string& why) override;
    void daemonCode(int32_t rc, bool lineEnd) override;
    void environment(const PowerEnvBuffer& env) override;
    void ledCommand(const char* name) override;
    void ledReply(int msgType, uint32_t status, const char* list, size_t n, uint8_t state) override;
    void master(const std::string& host) override;
    void others() override;
    void other(const std::string& host, int rc) override;
    void diagResult(int rc) override;
    void requests() override;
    void exitAnswered(int32_t rc) override;
    void scriptDone() override;
    void internalDone() override;
    void changeStatus(int rc) override;
    void commError(const std::string& host, int port, const std::string& cause, int attempts,
                   bool code50) override;
    void finish(int status) override;

private:
    // The lines of diag and qor wait for the end of the attempt that answered them, so that a
    // retried attempt does not show them twice.
    void hold(const TableColumn* columns, size_t count, std::string line);
    void writeHeld();
    void consoleLine(const char* host, const std::string& version);

    HsRegisterItem console_ = {};  // the console whose version comes next
    const char* ledName_ = "";
    std::string master_;
    const TableColumn* heldColumns_ = nullptr;
    size_t heldCount_ = 0;
    std::vector<std::string> held_;
};

#endif
