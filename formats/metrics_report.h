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
// collector reject the whole file. Standard output holds the exposition only: the usage text
// goes to standard error.
#ifndef KELVO_METRICS_REPORT_H
#define KELVO_METRICS_REPORT_H

#include <string>
#include <vector>

#include "cli_out.h"
#include "formats.h"

// A label value as the exposition writes it: backslash, double quote and line feed escaped;
// every byte that is not valid UTF-8, and every control byte, as the four characters \xHH.
void metricsLabelValue(CliOut& out, const char* s, size_t n);

class MetricsReport : public Format {
public:
    // The run's duration is counted from here. A fatal signal's exposition is armed by begin,
    // once the host and the command are known; it goes out unless setup.out has begun to write
    // and setup.rewind cannot start it again. One at a time: the signal's exposition is the
    // process's.
    explicit MetricsReport(const FormatSetup& setup);
    ~MetricsReport() override;

    // Test seam: the clocks that time the run (seconds; the monotonic one restarts the count).
    void useClocks(double (*monotonic)(), double (*wall)());

    void begin(const Request& r) override;
    void restart() override;
    void table(const TableResult& t) override;
    void console(const ConsoleResult& c) override;
    void power(const PowerResult& p) override;
    void indicator(const IndicatorResult& i) override;
    void diag(const DiagResult& d) override;
    void ucodeChange(const UcodeChangeResult& u) override;
    void control(const ControlResult& c) override;
    void end(int status) override;

private:
    struct Console {
        HsRegisterItem item;
        std::string host;     // "" without a name
        std::string version;  // "" when not read
    };
    // The daemon's code or the command's status, qor_return_code when the daemon answered.
    void code(int rc);
    // One family of the run: name, help, and the labels after host and command (may be null).
    // value "": the line stops after the blank before it.
    void runFamily(CliOut& out, const char* name, const char* help, const char* extra,
                   const char* value);
    // What a fatal signal writes instead of the exposition, while none has gone out yet (or
    // the output can start again).
    void armSignalExposition();

    CliOut& out_;
    bool haveRequest_ = false;  // begin was called: the host and the command are known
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
