// SPDX-License-Identifier: Apache-2.0
// --table: every table, list and reading as aligned columns under one header line, one line per
// record, for people (scripts read --json). Each column but the last has a fixed width, taken
// from the widest value of its field, so that a line goes out as soon as its record is handed
// over, however many follow. A text from another machine is escaped, and cut to its column when
// the column is not the last, so that it never moves the columns after it.
#ifndef KELVO_TABLE_REPORT_H
#define KELVO_TABLE_REPORT_H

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
    explicit TableReport(const FormatSetup& setup) : PlainReport(setup) {}

    void restart() override;
    void table(const TableResult& t) override;
    void listing(const ConsoleListing& l) override;
    void console(const ConsoleResult& c) override;
    void power(const PowerResult& p) override;
    void indicator(const IndicatorResult& i) override;
    void diagOther(const DiagOther& o) override;
    void diag(const DiagResult& d) override;
    void ucodeChange(const UcodeChangeResult& u) override;
    void control(const ControlResult& c) override;
    void failure(const Failure& f) override;
    void end(int status) override;

private:
    void links(const std::vector<LinkRecord>& links);
    void devices(const std::vector<DeviceRecord>& devices);
    void networks(const std::vector<NetworkRecord>& records);
    void levels(const std::vector<ucodeInfo>& levels);
    void consoleLine(const HsRegisterItem& c, const char* host, const std::string& version);
    void code(int32_t rc);
    void environment(const PowerEnvBuffer& env);
    void ledReply(const IndicatorResult& i);

    // The lines of diag and qor wait for the end of the attempt that answered them, so that a
    // retried attempt does not show them twice.
    void hold(const TableColumn* columns, size_t count, std::string line);
    void writeHeld();
    void dropHeld();

    std::string master_;
    const TableColumn* heldColumns_ = nullptr;
    size_t heldCount_ = 0;
    std::vector<std::string> held_;
};

#endif
