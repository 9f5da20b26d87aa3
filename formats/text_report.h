// SPDX-License-Identifier: Apache-2.0
// The commands' text on standard output, as scripts have always parsed it.
#ifndef QOR_EXT_TEXT_REPORT_H
#define QOR_EXT_TEXT_REPORT_H

#include "report.h"

// What the text and the table show alike on standard output: the usage path, --help, --version
// and a failure's "50".
class PlainReport : public Report {
public:
    explicit PlainReport(int port) : Report(port) {}

    void usage(const std::string& text) override;
    void usageCode(int code, bool lineEnd) override;
    void commError(const std::string&, int, const std::string&, int, bool code50) override;
    void help(const std::string& text) override;
    void version(const char* version, const char* commit, const char* build) override;
};

class TextReport : public PlainReport {
public:
    explicit TextReport(int port) : PlainReport(port) {}

    void command(const char*) override {}
    void asked(const Asked&) override {}
    void links(const std::vector<LinkRecord>& links) override;
    void devices(const std::vector<DeviceRecord>& devices) override;
    void networks(const std::vector<NetworkRecord>& records) override;
    void levels(const std::vector<ucodeInfo>& levels) override;
    void consoles() override {}
    void console(const HsRegisterItem& c) override;
    void consoleVersion(const std::string&, const char* text, size_t n) override;
    void consoleUnread(const char*, const std::string&) override {}
    void environment(const PowerEnvBuffer& env) override;
    void ledCommand(const char*) override {}
    void ledReply(int msgType, uint32_t status, const char* list, size_t n, uint8_t state) override;
    void master(const std::string&) override {}
    void others() override {}
    void other(const std::string&, int) override {}
    void diagResult(int rc) override;
    void requests() override {}
    void scriptDone() override;
    void internalDone() override;
    void image(const std::string&) override {}
    void imageRefused(const char*) override {}
    void changeStatus(int rc) override;
    void emptyOrNotReady(int) override {}
    void usageError(const std::string&) override {}

    void daemonCode(int32_t rc, bool lineEnd) override;
    void exitAnswered(int32_t rc) override;
};

#endif
