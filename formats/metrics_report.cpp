// SPDX-License-Identifier: Apache-2.0
#include "metrics_report.h"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "fatal_signals.h"
#include "hs_constants.h"
#include "locid.h"
#include "return_codes.h"
#include "write_all.h"

namespace {

double monotonicNow()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wallNow()
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Where an escaped label value goes: standard output, or a key to compare label sets by.
struct ToCliOut {
    CliOut& out;
    void put(const char* s, size_t n) { out.text(s, n); }
};
struct ToString {
    std::string& out;
    void put(const char* s, size_t n) { out.append(s, n); }
};

// The length of the valid UTF-8 sequence at s (at most n bytes), 0 when it is not one: no
// overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8Length(const unsigned char* s, size_t n)
{
    unsigned char c = s[0];
    size_t len;
    unsigned char lo = 0x80, hi = 0xbf;  // the bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0)
            lo = 0xa0;
        else if (c == 0xed)
            hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0)
            lo = 0x90;
        else if (c == 0xf4)
            hi = 0x8f;
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xbf)
            return 0;
    return len;
}

template <class Out> void escapeTo(Out out, const char* text, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t plain = 0;  // bytes from here on that pass as they are
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        size_t len = 1;
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            ++i;
            continue;
        }
        if (c >= 0x80 && (len = utf8Length(s + i, n - i)) != 0) {
            i += len;
            continue;
        }
        out.put(text + plain, i - plain);
        if (c == '\\')
            out.put("\\\\", 2);
        else if (c == '"')
            out.put("\\\"", 2);
        else if (c == '\n')
            out.put("\\n", 2);
        else {
            // A control byte or one that is not UTF-8: the text \xHH, its backslash escaped.
            char e[5] = {'\\', '\\', 'x', hex[c >> 4], hex[c & 15]};
            out.put(e, 5);
        }
        plain = ++i;
    }
    out.put(text + plain, n - plain);
}

// A label written as it stands in the exposition: its name with the comma or brace before it
// and the '="' after it, given as one literal.
template <size_t N> inline CliOut& label(CliOut& out, const char (&start)[N])
{
    return out.text(start, N - 1);
}

CliOut& value(CliOut& out, const char* s, size_t n)
{
    escapeTo(ToCliOut{out}, s, n);
    return out;
}

CliOut& value(CliOut& out, const std::string& s)
{
    return value(out, s.data(), s.size());
}

CliOut& real(CliOut& out, double v)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.6f", v);
    return out.text(buf, static_cast<size_t>(n));
}

void family(CliOut& out, const char* name, const char* help)
{
    out.text("# HELP ").text(name).ch(' ').text(help).endl();
    out.text("# TYPE ").text(name).text(" gauge").endl();
}

// What a fatal signal's last step writes (the exposition of a run that the signal ended), made
// ready beforehand since a handler may not build strings: the run's families in pieces, between
// which the handler puts the exit status, the duration and the time. Null while none is armed.
struct SignalExposition {
    std::string piece[4];
    double start;
    double (*monotonic)();
    double (*wall)();
};
std::atomic<const SignalExposition*> signalExposition{nullptr};
// The format's standard output, whose first write ends the exposition's chance, and the way to
// start that output again; set when the format is made.
std::atomic<const CliOut*> signalOut{nullptr};
std::atomic<bool (*)()> signalRewind{nullptr};

// v >= 0 with six decimals, as "%.6f" would write it. Async-signal-safe.
char* putSeconds(char* p, double v)
{
    unsigned long long us = v > 0 ? static_cast<unsigned long long>(v * 1e6 + 0.5) : 0;
    p += writeDigits(p, us / 1000000, 10);
    *p++ = '.';
    unsigned long long frac = us % 1000000;
    for (unsigned long long d = 100000; d > 0; d /= 10)
        *p++ = static_cast<char>('0' + frac / d % 10);
    return p;
}

// Unless the exposition has gone out already (its first byte written; one only in the buffer
// would never be written), or the output can start again. Async-signal-safe: write(2),
// clock_gettime(2) and lock-free atomics.
void writeSignalExposition(int sig)
{
    const SignalExposition* e = signalExposition.load();
    const CliOut* out = signalOut.load();
    if (!e || !out)
        return;
    if (out->begun()) {
        bool (*rewind)() = signalRewind.load();
        if (!rewind || !rewind())
            return;
    }
    int saved = errno;
    char status[8], duration[40], stamp[40];
    char* end[3] = {status + writeDigits(status, static_cast<unsigned>(128 + sig), 10),
                    putSeconds(duration, e->monotonic() - e->start), putSeconds(stamp, e->wall())};
    const char* numbers[3] = {status, duration, stamp};
    for (int i = 0; i < 4; ++i) {
        writeAll(STDOUT_FILENO, e->piece[i].data(), e->piece[i].size());
        if (i < 3)
            writeAll(STDOUT_FILENO, numbers[i], static_cast<size_t>(end[i] - numbers[i]));
    }
    errno = saved;
}

// The records to write, in arrival order: the first of each label set. key(i) is the label set
// of record i as two words. One pass over an open-addressing table of record numbers, twice the
// records' count: linear time, little memory, whatever the keys.
template <class Key> std::vector<uint32_t> firstOfEach(size_t n, Key key)
{
    std::vector<uint32_t> kept;
    if (n == 0)
        return kept;
    size_t size = 2;
    while (size < 2 * n)
        size *= 2;
    std::vector<uint32_t> table(size, 0);  // record number + 1; 0 for an empty slot
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::pair<uint64_t, uint64_t> k = key(i);
        uint64_t h = k.first * 0x9e3779b97f4a7c15ULL ^ (k.second + 0x7f4a7c159e3779b9ULL);
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 32;
        size_t at = static_cast<size_t>(h) & (size - 1);
        while (table[at] != 0 && key(table[at] - 1) != k)
            at = (at + 1) & (size - 1);
        if (table[at] != 0)
            continue;  // a label set already written
        table[at] = static_cast<uint32_t>(i + 1);
        kept.push_back(static_cast<uint32_t>(i));
    }
    return kept;
}

// The location of a link's end as frame, cage and chip, above the port.
uint64_t linkEnd(const loc_id_t& id, uint32_t port)
{
    return (static_cast<uint64_t>(id.getFrame()) << 44) |
           (static_cast<uint64_t>(id.getCage()) << 36) |
           (static_cast<uint64_t>(id.getChip()) << 32) | port;
}

// A literal, copied; a number, in decimal. For the label sets of the largest tables, which are
// written once for each of their families: straight into standard output's buffer.
template <size_t N> inline char* put(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

inline char* decimal(char* p, uint32_t v)
{
    return p + writeDigits(p, v, 10);
}

// A record's label set, from its opening brace to its last label's closing quote: a family
// adds its own labels, or closes the set, after it.
void linkLabels(CliOut& out, const LinkRecord& l)
{
    char* p = out.claim(192);  // the longest label set is 140 bytes
    p = decimal(put(p, "{frame=\""), l.lnk_id.getFrame());
    p = decimal(put(p, "\",cage=\""), l.lnk_id.getCage());
    p = decimal(put(p, "\",chip=\""), l.lnk_id.getChip());
    p = decimal(put(p, "\",port=\""), l.port);
    p = decimal(put(p, "\",neighbor_frame=\""), l.neighbor_id.getFrame());
    p = decimal(put(p, "\",neighbor_cage=\""), l.neighbor_id.getCage());
    p = decimal(put(p, "\",neighbor_chip=\""), l.neighbor_id.getChip());
    p = decimal(put(p, "\",neighbor_port=\""), l.neighbor_port);
    out.done(put(p, "\""));
}

void deviceLabels(CliOut& out, const DeviceRecord& d)
{
    char* p = out.claim(128);  // the longest label set is 81 bytes
    p = decimal(put(p, "{frame=\""), d.dev_id.getFrame());
    p = decimal(put(p, "\",cage=\""), d.dev_id.getCage());
    p = decimal(put(p, "\",chip=\""), d.dev_id.getChip());
    p = decimal(put(p, "\",type=\""), d.dev_id.getType());
    p = decimal(put(p, "\",network=\""), d.dev_id.getNetwork());
    p = decimal(put(p, "\",plane=\""), devicePlane(d));
    out.done(put(p, "\""));
}

void networkLabels(CliOut& out, const NetworkRecord& r)
{
    label(out, "{network=\"").unum(r.network);
    label(out, "\",plane=\"").unum(r.plane_id).ch('"');
}

// One family of a table: each kept record's sample.
template <class Record, class Sample>
void tableFamily(CliOut& out, const char* name, const char* help,
                 const std::vector<Record>& records, const std::vector<uint32_t>& kept,
                 Sample sample)
{
    if (kept.empty())
        return;
    family(out, name, help);
    const size_t n = std::strlen(name);
    for (uint32_t i : kept) {
        out.text(name, n);
        sample(out, records[i]);
        out.endl();
    }
}

// One family of a numeric field of a table's records: each kept record's labels, its field.
template <class Record, class Field>
void fieldFamily(CliOut& out, const char* name, const char* help,
                 const std::vector<Record>& records, const std::vector<uint32_t>& kept,
                 void (*labels)(CliOut&, const Record&), Field Record::*field)
{
    tableFamily(out, name, help, records, kept, [labels, field](CliOut& out, const Record& r) {
        labels(out, r);
        out.text("} ", 2).unum(r.*field);
    });
}

}  // namespace

void metricsLabelValue(CliOut& out, const char* s, size_t n)
{
    value(out, s, n);
}

MetricsReport::MetricsReport(const FormatSetup& setup)
    : out_(setup.out), monotonic_(monotonicNow), wall_(wallNow), start_(monotonicNow())
{
    signalOut.store(&setup.out);
    signalRewind.store(setup.rewind);
}

MetricsReport::~MetricsReport()
{
    fatal_signals::setStep(fatal_signals::kReport, nullptr);
    delete signalExposition.exchange(nullptr);
}

void MetricsReport::useClocks(double (*monotonic)(), double (*wall)())
{
    monotonic_ = monotonic;
    wall_ = wall;
    start_ = monotonic_();
    if (haveRequest_)
        armSignalExposition();
}

void MetricsReport::begin(const Request& r)
{
    host_ = r.host;
    command_ = r.word ? r.word : "";
    if (r.complete) {
        const char* table = tableName(r.table);
        table_ = table ? table : "";
        frame_ = r.frame;
        cage_ = r.cage;
    }
    haveRequest_ = true;
    armSignalExposition();
}

void MetricsReport::restart()
{
    links_ = {};
    devices_ = {};
    networks_ = {};
    levels_ = {};
    consoles_ = {};
    haveEnv_ = false;
    haveCode_ = false;
}

void MetricsReport::table(const TableResult& t)
{
    if (t.links)
        links_ = *t.links;
    else if (t.devices)
        devices_ = *t.devices;
    else if (t.networks)
        networks_ = *t.networks;
    else if (t.levels)
        levels_ = *t.levels;
}

void MetricsReport::console(const ConsoleResult& c)
{
    consoles_.push_back({c.item, c.host ? c.host : "", ""});
    if (c.read)
        consoles_.back().version.assign(c.version, c.versionSize);
}

void MetricsReport::power(const PowerResult& p)
{
    if (p.env) {
        env_ = *p.env;
        haveEnv_ = true;
    } else {
        code(p.code);
    }
}

void MetricsReport::indicator(const IndicatorResult& i)
{
    code(i.code);  // a reply follows a code of 0
}

void MetricsReport::diag(const DiagResult& d)
{
    code(d.rc);
}

void MetricsReport::ucodeChange(const UcodeChangeResult& u)
{
    if (u.rc == 0)
        code(u.code);
    else if (u.rc != QORD_SW_COMM_ERR)
        code(u.rc);
}

void MetricsReport::control(const ControlResult& c)
{
    code(c.request == ControlRequest::exit ? c.code : 0);
}

void MetricsReport::code(int rc)
{
    haveCode_ = true;
    code_ = rc;
}

void MetricsReport::runFamily(CliOut& out, const char* name, const char* help, const char* extra,
                              const char* v)
{
    family(out, name, help);
    out.text(name);
    label(out, "{host=\"");
    value(out, host_);
    label(out, "\",command=\"");
    value(out, command_).ch('"');
    if (!table_.empty()) {
        label(out, ",table=\"");
        value(out, table_).ch('"');
    }
    if (extra)
        out.ch(',').text(extra);
    out.text("} ").text(v);
    if (v[0] != '\0')
        out.endl();
}

// The run's families as a fatal signal leaves them: the daemon did not answer (the run did not
// end), the exit status 128 + the signal, nothing dropped. Rendered by a sink of its own into
// the pieces, so that standard output's sink is never touched.
void MetricsReport::armSignalExposition()
{
    auto e = std::make_unique<SignalExposition>();
    std::unique_ptr<CliOut> out(new CliOut);  // its buffer is written before it is read
    std::string* piece = e->piece;
    out->captureInto(piece);
    runFamily(*out, "qor_up", "1 when the daemon answered the command, else 0.", nullptr, "0");
    runFamily(*out, "qor_exit_status", "Exit status of the kelvo run.", nullptr, "");
    out->captureInto(++piece);
    runFamily(out->endl(), "qor_run_duration_seconds", "Duration of the kelvo run.", nullptr, "");
    out->captureInto(++piece);
    runFamily(out->endl(), "qor_run_timestamp_seconds", "Unix time at the end of the kelvo run.",
              nullptr, "");
    out->captureInto(++piece);
    runFamily(out->endl(), "qor_records_dropped",
              "Records left out because their label set repeated one already written.",
              "reason=\"duplicate\"", "0");
    out->text("# EOF").endl().flush();
    e->start = start_;
    e->monotonic = monotonic_;
    e->wall = wall_;
    delete signalExposition.exchange(e.release());
    fatal_signals::setStep(fatal_signals::kReport, writeSignalExposition);
}

void MetricsReport::end(int status)
{
    // The daemon answered unless the command line was refused or the daemon was not reached.
    const bool answered = status != 1 && status != QORD_SW_COMM_ERR;
    if (!answered)
        restart();

    // Which records to write: the first of each label set.
    std::vector<uint32_t> links = firstOfEach(links_.size(), [this](size_t i) {
        const LinkRecord& l = links_[i];
        return std::make_pair(linkEnd(l.lnk_id, l.port), linkEnd(l.neighbor_id, l.neighbor_port));
    });
    std::vector<uint32_t> devices = firstOfEach(devices_.size(), [this](size_t i) {
        const loc_id_t& id = devices_[i].dev_id;
        uint64_t where = (static_cast<uint64_t>(id.getFrame()) << 19) |
                         (static_cast<uint64_t>(id.getCage()) << 11) |
                         (static_cast<uint64_t>(id.getChip()) << 7) |
                         (static_cast<uint64_t>(id.getType()) << 3) | id.getNetwork();
        return std::make_pair(where, static_cast<uint64_t>(devicePlane(devices_[i])));
    });
    std::vector<uint32_t> networks = firstOfEach(networks_.size(), [this](size_t i) {
        return std::make_pair(static_cast<uint64_t>(networks_[i].network),
                              static_cast<uint64_t>(networks_[i].plane_id));
    });
    std::vector<uint32_t> consoles = firstOfEach(consoles_.size(), [this](size_t i) {
        return std::make_pair(static_cast<uint64_t>(consoles_[i].item.ip), uint64_t{0});
    });
    // Microcode levels are told apart by their timestamps as written.
    std::vector<std::string> levelKeys(levels_.size());
    for (size_t i = 0; i < levels_.size(); ++i) {
        escapeTo(ToString{levelKeys[i]}, levels_[i].timestamp.data(), levels_[i].timestamp.size());
        levelKeys[i] += '\0';
    }
    std::vector<uint32_t> order(levels_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    auto levelKey = [this, &levelKeys](uint32_t i) {
        return std::tie(levels_[i].frame, levels_[i].cage, levelKeys[i]);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return levelKey(a) < levelKey(b); });
    std::vector<bool> keepLevel(levels_.size(), false);
    for (size_t i = 0; i < order.size(); ++i)
        if (i == 0 || levelKey(order[i]) != levelKey(order[i - 1]))
            keepLevel[order[i]] = true;
    std::vector<uint32_t> levels;
    for (uint32_t i = 0; i < levels_.size(); ++i)
        if (keepLevel[i])
            levels.push_back(i);
    const size_t dropped = links_.size() - links.size() + devices_.size() - devices.size() +
                           networks_.size() - networks.size() + consoles_.size() - consoles.size() +
                           levels_.size() - levels.size();

    char number[64];
    runFamily(out_, "qor_up", "1 when the daemon answered the command, else 0.", nullptr,
              answered ? "1" : "0");
    std::snprintf(number, sizeof number, "%d", status);
    runFamily(out_, "qor_exit_status", "Exit status of the kelvo run.", nullptr, number);
    std::snprintf(number, sizeof number, "%.6f", monotonic_() - start_);
    runFamily(out_, "qor_run_duration_seconds", "Duration of the kelvo run.", nullptr, number);
    std::snprintf(number, sizeof number, "%.6f", wall_());
    runFamily(out_, "qor_run_timestamp_seconds", "Unix time at the end of the kelvo run.", nullptr,
              number);
    std::snprintf(number, sizeof number, "%zu", dropped);
    runFamily(out_, "qor_records_dropped",
              "Records left out because their label set repeated one already written.",
              "reason=\"duplicate\"", number);

    fieldFamily(out_, "qor_link_status", "Status word of a link.", links_, links, linkLabels,
                &LinkRecord::status);
    fieldFamily(out_, "qor_link_errbits", "Error bits of a link.", links_, links, linkLabels,
                &LinkRecord::link_errbits);
    fieldFamily(out_, "qor_link_riser", "Riser card of a link.", links_, links, linkLabels,
                &LinkRecord::riser);

    fieldFamily(out_, "qor_device_status", "Status word of a device.", devices_, devices,
                deviceLabels, &DeviceRecord::status);
    fieldFamily(out_, "qor_device_errbits", "Error bits of a device.", devices_, devices,
                deviceLabels, &DeviceRecord::dev_errbits);
    tableFamily(out_, "qor_device_info", "Type name and product id of a device.", devices_, devices,
                [](CliOut& out, const DeviceRecord& d) {
                    deviceLabels(out, d);
                    const char* name = devTypeName(d.dev_id.getType());
                    label(out, ",type_name=\"").text(name ? name : "");
                    label(out, "\",pid=\"").hex(d.pid).text("\"} 1", 4);
                });

    fieldFamily(out_, "qor_network_planes", "Planes of a network.", networks_, networks,
                networkLabels, &NetworkRecord::num_planes);
    fieldFamily(out_, "qor_network_isbs", "ISBs of a network's plane.", networks_, networks,
                networkLabels, &NetworkRecord::num_ISBs);
    fieldFamily(out_, "qor_network_nsbs", "NSBs of a network's plane.", networks_, networks,
                networkLabels, &NetworkRecord::num_NSBs);
    fieldFamily(out_, "qor_network_endpoints", "End points of a network's plane.", networks_,
                networks, networkLabels, &NetworkRecord::num_endpoints);

    tableFamily(out_, "qor_console_info", "A registered console: its host name and version text.",
                consoles_, consoles, [](CliOut& out, const Console& c) {
                    label(out, "{address=\"").text(consoleAddress(c.item.ip));
                    label(out, "\",host=\"");
                    value(out, c.host);
                    label(out, "\",version=\"");
                    value(out, c.version).text("\"} 1", 4);
                });
    tableFamily(out_, "qor_console_start_seconds", "Unix time at which a console registered.",
                consoles_, consoles, [](CliOut& out, const Console& c) {
                    label(out, "{address=\"").text(consoleAddress(c.item.ip)).text("\"} ", 3);
                    real(out, static_cast<double>(c.item.start.tv_sec) +
                                  static_cast<double>(c.item.start.tv_usec) / 1e6);
                });

    tableFamily(out_, "qor_ucode_level_info", "Adapter microcode level of a complex.", levels_,
                levels, [](CliOut& out, const ucodeInfo& u) {
                    label(out, "{frame=\"").num(u.frame);
                    label(out, "\",cage=\"").num(u.cage);
                    label(out, "\",timestamp=\"");
                    value(out, u.timestamp).text("\"} 1", 4);
                });

    if (answered && haveEnv_) {
        static const char* const sensors[] = {
            "DCA1_cur1",    "DCA2_cur1",    "DCA1_cur3",    "DCA2_cur3",    "DCA1_vol1",
            "DCA2_vol1",    "DCA1_vol3",    "DCA2_vol3",    "DCA1_temp",    "DCA2_temp",
            "switch_temp1", "switch_temp2", "switch_temp3", "switch_temp4",
        };
        const unsigned readings[] = {
            be16(env_.DCA1_cur1), be16(env_.DCA2_cur1), be16(env_.DCA1_cur3), be16(env_.DCA2_cur3),
            be16(env_.DCA1_vol1), be16(env_.DCA2_vol1), be16(env_.DCA1_vol3), be16(env_.DCA2_vol3),
            env_.DCA1_temp,       env_.DCA2_temp,       env_.switch_temp1,    env_.switch_temp2,
            env_.switch_temp3,    env_.switch_temp4,
        };
        family(out_, "qor_power_env_raw", "Power environment reading of a switch board, as sent.");
        for (size_t i = 0; i < sizeof readings / sizeof readings[0]; ++i) {
            out_.text("qor_power_env_raw");
            label(out_, "{frame=\"").num(frame_);
            label(out_, "\",cage=\"").num(cage_);
            label(out_, "\",sensor=\"").text(sensors[i]).text("\"} ").unum(readings[i]).endl();
        }
    }
    if (answered && haveCode_) {
        std::snprintf(number, sizeof number, "%d", code_);
        runFamily(out_, "qor_return_code", "Return code of the daemon.", nullptr, number);
    }
    out_.text("# EOF").endl();
}
