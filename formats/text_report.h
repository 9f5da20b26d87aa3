// SPDX-License-Identifier: Apache-2.0
// The commands' text on standard output, as scripts have always parsed it: bare numbers and the
// table lines, each result printed as it arrives.
#ifndef KELVO_TEXT_REPORT_H
#define KELVO_TEXT_REPORT_H

#include "format.h"
#include "formats.h"

// What the text and the table show alike on standard output: the usage path of a refusal,
// --help, --version and the "50" of a failure after the attempts. How each looks depends on the
// command, which begin() keeps.
class PlainReport : public Format {
public:
    void begin(const Request& r) override;
    void failure(const Failure& f) override;
    void about(const About& a) override;

protected:
    explicit PlainReport(const FormatSetup& setup) : out_(setup.out) {}

    CliOut& out() const { return out_; }
    const Request& request() const { return request_; }

private:
    CliOut& out_;
    Request request_;
};

class TextReport : public PlainReport {
public:
    explicit TextReport(const FormatSetup& setup) : PlainReport(setup) {}

    void table(const TableResult& t) override;
    void console(const ConsoleResult& c) override;
    void power(const PowerResult& p) override;
    void indicator(const IndicatorResult& i) override;
    void diag(const DiagResult& d) override;
    void ucodeChange(const UcodeChangeResult& u) override;
    void control(const ControlResult& c) override;
};

#endif
