// SPDX-License-Identifier: Apache-2.0
// The --metrics exposition: the Prometheus text format that is also valid OpenMetrics, for the
// node exporter's textfile collector. Each family's samples must stand together, so the records
// of the last attempt are kept as they arrive (the records, never their text) and the whole
// exposition is written at the end of the run, one family after another, ending with "# EOF".
//
// Every run writes the run's families (qor_up, qor_exit_status, qor_run_duration_seconds,
// qor_run_timestamp_seconds, qor_records_dropped) labelled with the daemon host and the command
// word; what the command found is written only when the daemon answered. A record whose label
// set repeats one already written is left out and counted, since a repeated series makes the
// collector reject the whole file.
#ifndef QOR_EXT_METRICS_REPORT_H
#define QOR_EXT_METRICS_REPORT_H

#include <string>
#include <vector>

#include "cli_out.h"
#include "report.h"

// A label value as the exposition writes it: backslash, double quote and line feed escaped;
// every byte that is not valid UTF-8, and every control byte, as the four characters \xHH.
void metricsLabelValue(CliOut& out, const char* s, size_t n);

class MetricsReport : public Report {
public:
    // host: the daemon kelvo starts from. The run's duration is counted from here.
    MetricsReport(int port, std::string host);
    ~MetricsReport() override;

    // Test seam: the clocks that time the run (seconds; the monotonic one restarts the count).
    void useClocks(double (*monotonic)(), double (*wall)());

    void command(const char* word) override;
    void asked(const Asked& a) override;
    void links(const std::vector<LinkRecord>& links) override;
    void devices(const std::vector<DeviceRecord>& devices) override;
    void networks(const std::vector<NetworkRecord>& records) override;
    void levels(const std::vector<ucodeInfo>& levels) override;
    void consoles() override;
    void console(const HsRegisterItem& c) override;
    void consoleVersion(const std::string& host, const char* text, size_t n) override;
    void consoleUnread(const char* host, const std::string& why) override;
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
    void usage(const std::string& text) override;
    void usageCode(int, bool) override {}
    void usageError(const std::string&) override {}
    void commError(const std::string&, int, const std::string&, int, bool) override {}
    void help(const std::string& text) override;
    void version(const char* version, const char* commit, const char* build) override;

    void attempt() override;
    void daemonCode(int32_t rc, bool lineEnd) override;
    void exitAnswered(int32_t rc) override;
    void finish(int status) override;

private:
    struct Console {
        HsRegisterItem item;
        std::string host;     // "" without a name
        std::string version;  // "" when not read
    };
    void code(int rc);
    // One family of the run: name, help, and the labels after host and command (may be null).
    // value "": the line stops after the blank before it.
    void runFamily(const char* name, const char* help, const char* extra, const char* value,
                   CliOut& out = cliOut);
    // What a fatal signal writes instead of the exposition, while none has gone out yet (or
    // the output can start again: rewindOutput).
    void armSignalExposition();

    std::string host_;
    std::string command_;
    // dump's table ("link", "device", "network", "consoles"), a label of the run's series: the
    // node exporter merges the files of the four tables, whose runs must stay apart.
    std::string table_;
    double (*monotonic_)();
    double (*wall_)();
    double start_;
    int frame_ = 0, cage_ = 0;  // what was asked: the power environment's labels

    // What the last attempt found.
    std::vector<LinkRecord> links_;
    std::vector<DeviceRecord> devices_;
    std::vector<NetworkRecord> networks_;
    std::vector<ucodeInfo> levels_;
    std::vector<Console> consoles_;
    bool haveEnv_ = false;
    PowerEnvBuffer env_ = {};
    bool haveCode_ = false;
    int code_ = 0;
};

#endif
