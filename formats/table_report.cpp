// SPDX-License-Identifier: Apache-2.0
#include "table_report.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli_out.h"
#include "hs_constants.h"
#include "return_codes.h"
#include "table_lines.h"

namespace {

// Blanks between two columns.
const size_t kGap = 2;

// The widths, from the widest value of each field: a location's frame has 12 bits, its cage 8,
// its chip 4, and a port is a 32-bit word ("4095/255/15/4294967295").
const size_t kLocation = 22;
const size_t kDeviceLocation = 11;  // "4095/255/15"
const size_t kWord = 10;            // "4294967295", or "0xffffffff"
const size_t kCode = 11;            // "-2147483648"
const size_t kHost = 32;            // longer host names are cut
const size_t kTime = 27;            // "2038-01-19T03:14:07.999999Z"

const TableColumn kLinkColumns[] = {
    {"LOCATION", kLocation}, {"NEIGHBOR", kLocation}, {"RISER", 5},
    {"STATUS", kWord},       {"ERRBITS", 0},
};
const TableColumn kDeviceColumns[] = {
    {"LOCATION", kDeviceLocation},
    {"TYPE", 7},
    {"PID", kWord},
    {"NETWORK", 7},
    {"PLANE", kWord},
    {"STATUS", kWord},
    {"ERRBITS", 0},
};
const TableColumn kNetworkColumns[] = {
    {"NETWORK", kWord}, {"PLANES", kWord}, {"PLANE", kWord},
    {"ISBS", kWord},    {"NSBS", kWord},   {"ENDPOINTS", 0},
};
// A complex: frame and cage are signed 32-bit words.
const TableColumn kLevelColumns[] = {{"LOCATION", 2 * kCode + 1}, {"TIMESTAMP", 0}};
const TableColumn kConsoleColumns[] = {
    {"ADDRESS", 15}, {"HOST", kHost}, {"REGISTERED", kTime}, {"VERSION", 0}};
const TableColumn kCodeColumns[] = {{"CODE", kCode}, {"NAME", 0}};
const TableColumn kSensorColumns[] = {{"SENSOR", 12}, {"VALUE", 0}};
const TableColumn kDiagColumns[] = {{"HOST", kHost}, {"ROLE", 6}, {"CODE", kCode}, {"NAME", 0}};
const TableColumn kRequestColumns[] = {{"REQUEST", 8}, {"CODE", kCode}, {"NAME", 0}};
// The indicator replies: the request's name ("IsSystemAttentionSupported" is the longest), the
// status word, then the state or the location code list where the request has one.
const TableColumn kLedColumns[] = {{"COMMAND", 26}, {"STATUS", kWord}};
const TableColumn kLedStateColumns[] = {{"COMMAND", 26}, {"STATUS", kWord}, {"STATE", 0}};
const TableColumn kLedListColumns[] = {{"COMMAND", 26}, {"STATUS", kWord}, {"LOCATIONS", 0}};

template <size_t N> constexpr size_t countOf(const TableColumn (&)[N])
{
    return N;
}

// Room for one line of the record tables, the widest of which is 80 bytes.
const size_t kLineRoom = 128;

// A line built in place: each cell is written, then next() pads it to its column and adds the
// gap. The caller gives room enough for the whole line.
class Row {
public:
    Row(char* at, const TableColumn* columns) : p_(at), cell_(at), column_(columns) {}
    Row& num(unsigned long long v)
    {
        p_ += writeDigits(p_, v, 10);
        return *this;
    }
    Row& snum(long long v)
    {
        if (v < 0)
            *p_++ = '-';
        return num(v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                         : static_cast<unsigned long long>(v));
    }
    Row& hex(unsigned long long v)
    {
        *p_++ = '0';
        *p_++ = 'x';
        p_ += writeDigits(p_, v, 16);
        return *this;
    }
    Row& ch(char c)
    {
        *p_++ = c;
        return *this;
    }
    Row& text(const char* s, size_t n)
    {
        std::memcpy(p_, s, n);
        p_ += n;
        return *this;
    }
    Row& text(const char* s) { return text(s, std::strlen(s)); }
    Row& text(const std::string& s) { return text(s.data(), s.size()); }
    // "frame/cage/chip" of a location.
    Row& place(const loc_id_t& id)
    {
        return num(id.getFrame()).ch('/').num(id.getCage()).ch('/').num(id.getChip());
    }
    Row& next()
    {
        char* end = cell_ + column_->width + kGap;
        while (p_ < end)
            *p_++ = ' ';
        cell_ = p_;
        ++column_;
        return *this;
    }
    char* end() const { return p_; }

private:
    char* p_;
    char* cell_;
    const TableColumn* column_;
};

void header(CliOut& out, const TableColumn* columns, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        size_t n = std::strlen(columns[i].name);
        out.text(columns[i].name, n);
        if (i + 1 < count)
            for (size_t pad = n; pad < columns[i].width + kGap; ++pad)
                out.ch(' ');
    }
    out.endl();
}

template <size_t N> void header(CliOut& out, const TableColumn (&columns)[N])
{
    header(out, columns, N);
}

// A code as number and name ("success" for 0, "-" for another code without a name).
Row& codeCells(Row& r, int rc)
{
    const char* name = rc == 0 ? "success" : returnCodeName(rc);
    return r.snum(rc).next().text(name ? name : "-");
}

// A line of codes, for the lines that are held back.
template <class Fill> std::string heldLine(const TableColumn* columns, Fill fill)
{
    char buf[256];
    Row r(buf, columns);
    fill(r);
    return std::string(buf, r.end());
}

// "2023-11-14T22:13:20.000005Z": a registration's start in UTC, to the microsecond. A count of
// microseconds outside 0-999999 is carried into the seconds, as a timeval means it.
std::string isoTime(int32_t sec, int32_t usec)
{
    long long total = static_cast<long long>(sec) * 1000000 + usec;
    long long whole = total / 1000000, micro = total % 1000000;
    if (micro < 0) {
        micro += 1000000;
        --whole;
    }
    time_t t = static_cast<time_t>(whole);
    struct tm tm = {};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
    return text;
}

// The last cell of a line: a text from another machine, escaped, then the line end.
void lastText(CliOut& out, const std::string& cell)
{
    out.daemonText(cell).endl();
}

}  // namespace

std::string tableCell(const char* s, size_t n, size_t width)
{
    static const char d[] = "0123456789abcdef";
    auto escaped = [&](size_t cut) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            char piece[4];
            size_t len = 0;
            if (c == '\\') {
                piece[len++] = '\\';
                piece[len++] = '\\';
            } else if (c >= 0x20 && c < 0x7f) {
                piece[len++] = static_cast<char>(c);
            } else {
                piece[len++] = '\\';
                piece[len++] = 'x';
                piece[len++] = d[c >> 4];
                piece[len++] = d[c & 0xf];
            }
            if (cut != 0 && out.size() + len > cut)
                return out + "...";
            out.append(piece, len);
        }
        return out;
    };
    std::string whole = escaped(0);
    if (width == 0 || whole.size() <= width)
        return whole;
    return escaped(width > 3 ? width - 3 : 1);
}

void TableReport::restart()
{
    dropHeld();
}

void TableReport::table(const TableResult& t)
{
    if (t.links)
        links(*t.links);
    else if (t.devices)
        devices(*t.devices);
    else if (t.networks)
        networks(*t.networks);
    else if (t.levels)
        levels(*t.levels);
}

void TableReport::links(const std::vector<LinkRecord>& links)
{
    CliOut& o = out();
    header(o, kLinkColumns);
    for (const LinkRecord& l : links) {
        char* at = o.claim(kLineRoom);
        Row r(at, kLinkColumns);
        r.place(l.lnk_id).ch('/').num(l.port).next();
        r.place(l.neighbor_id).ch('/').num(l.neighbor_port).next();
        r.num(l.riser).next().num(l.status).next().hex(l.link_errbits).ch('\n');
        o.done(r.end());
    }
}

void TableReport::devices(const std::vector<DeviceRecord>& devices)
{
    CliOut& o = out();
    header(o, kDeviceColumns);
    for (const DeviceRecord& d : devices) {
        char* at = o.claim(kLineRoom);
        Row r(at, kDeviceColumns);
        r.place(d.dev_id).next();
        int type = d.dev_id.getType();
        const char* name = devTypeName(type);
        if (name)
            r.text(name);
        else
            r.num(static_cast<unsigned>(type));
        r.next().hex(d.pid).next();
        r.num(static_cast<unsigned>(d.dev_id.getNetwork())).next().num(devicePlane(d)).next();
        r.num(d.status).next().hex(d.dev_errbits).ch('\n');
        o.done(r.end());
    }
}

void TableReport::networks(const std::vector<NetworkRecord>& records)
{
    CliOut& o = out();
    header(o, kNetworkColumns);
    // Each network's records together, in the order of the text's lines.
    for (const NetworkGroup& g : NetworkGroups(records))
        for (const NetworkRecord* n : g) {
            char* at = o.claim(kLineRoom);
            Row r(at, kNetworkColumns);
            r.num(n->network).next().num(n->num_planes).next().num(n->plane_id).next();
            r.num(n->num_ISBs).next().num(n->num_NSBs).next().num(n->num_endpoints).ch('\n');
            o.done(r.end());
        }
}

void TableReport::levels(const std::vector<ucodeInfo>& levels)
{
    CliOut& o = out();
    header(o, kLevelColumns);
    for (const ucodeInfo& u : levels) {
        char* at = o.claim(kLineRoom);
        Row r(at, kLevelColumns);
        r.snum(u.frame).ch('/').snum(u.cage).next();
        o.done(r.end());
        lastText(o, tableCell(u.timestamp.data(), u.timestamp.size()));
    }
}

// dump -H puts each console on a line under the header; diag names its master on the line held
// for the master's answer. The listing of adptucode shows nothing.
void TableReport::listing(const ConsoleListing& l)
{
    if (request().command == Command::dump)
        header(out(), kConsoleColumns);
    else if (request().command == Command::diag && l.master)
        master_ = *l.master;
}

void TableReport::console(const ConsoleResult& c)
{
    if (!c.read) {
        consoleLine(c.item, c.host, "no version: " + tableCell(c.why.data(), c.why.size()));
        return;
    }
    // A daemon ends its version with a line end, which the text prints as its line's end; the
    // table ends the line itself.
    size_t n = c.versionSize;
    if (n > 0 && c.version[n - 1] == '\n')
        --n;
    if (n > 0 && c.version[n - 1] == '\r')
        --n;
    consoleLine(c.item, c.host, tableCell(c.version, n));
}

void TableReport::consoleLine(const HsRegisterItem& c, const char* host, const std::string& version)
{
    CliOut& o = out();
    char* at = o.claim(kLineRoom);
    Row r(at, kConsoleColumns);
    r.text(consoleAddress(c.ip)).next();
    r.text(host ? tableCell(host, std::strlen(host), kHost) : std::string("-")).next();
    r.text(isoTime(c.start.tv_sec, c.start.tv_usec)).next();
    o.done(r.end());
    lastText(o, version);
}

// A daemon's code, or a status of the command's own that the text prints, with its name.
void TableReport::code(int32_t rc)
{
    CliOut& o = out();
    header(o, kCodeColumns);
    char* at = o.claim(kLineRoom);
    Row r(at, kCodeColumns);
    codeCells(r, rc).ch('\n');
    o.done(r.end());
}

void TableReport::power(const PowerResult& p)
{
    if (p.env)
        environment(*p.env);
    else
        code(p.code);
}

void TableReport::environment(const PowerEnvBuffer& env)
{
    // In the order of the text's lines: each DCA's currents, voltages and temperature, then the
    // switch's temperatures.
    const struct {
        const char* name;
        unsigned value;
    } readings[] = {
        {"DCA1_cur1", be16(env.DCA1_cur1)}, {"DCA1_vol1", be16(env.DCA1_vol1)},
        {"DCA1_cur3", be16(env.DCA1_cur3)}, {"DCA1_vol3", be16(env.DCA1_vol3)},
        {"DCA1_temp", env.DCA1_temp},       {"DCA2_cur1", be16(env.DCA2_cur1)},
        {"DCA2_vol1", be16(env.DCA2_vol1)}, {"DCA2_cur3", be16(env.DCA2_cur3)},
        {"DCA2_vol3", be16(env.DCA2_vol3)}, {"DCA2_temp", env.DCA2_temp},
        {"switch_temp1", env.switch_temp1}, {"switch_temp2", env.switch_temp2},
        {"switch_temp3", env.switch_temp3}, {"switch_temp4", env.switch_temp4},
    };
    CliOut& o = out();
    header(o, kSensorColumns);
    for (const auto& reading : readings) {
        char* at = o.claim(kLineRoom);
        Row r(at, kSensorColumns);
        r.text(reading.name).next().num(reading.value).ch('\n');
        o.done(r.end());
    }
}

void TableReport::indicator(const IndicatorResult& i)
{
    if (i.code != 0)
        code(i.code);
    else
        ledReply(i);
}

void TableReport::ledReply(const IndicatorResult& i)
{
    const int msgType = i.msgType;
    const bool hasState = msgType == DCA_ATTNSETSTATE || msgType == DCA_ATTNGETSTATE ||
                          msgType == DCA_LEDSETSTATE || msgType == DCA_LEDGETSTATE;
    const TableColumn* columns = msgType == DCA_LEDLIST ? kLedListColumns
                                 : hasState             ? kLedStateColumns
                                                        : kLedColumns;
    size_t count = msgType == DCA_LEDLIST || hasState ? 3 : 2;
    CliOut& o = out();
    header(o, columns, count);
    char* at = o.claim(kLineRoom);
    Row r(at, columns);
    // The request by the name that matched -C.
    r.text(request().ledName ? request().ledName : "").next().hex(i.status);
    if (hasState)
        r.next().num(i.state);
    else if (msgType == DCA_LEDLIST)
        r.next();
    o.done(r.end());
    if (msgType == DCA_LEDLIST)
        lastText(o, tableCell(i.list, i.listSize));
    else
        o.endl();
}

void TableReport::diagOther(const DiagOther& o)
{
    hold(kDiagColumns, countOf(kDiagColumns), heldLine(kDiagColumns, [&](Row& r) {
             codeCells(
                 r.text(tableCell(o.host.data(), o.host.size(), kHost)).next().text("other").next(),
                 o.rc);
         }));
}

void TableReport::diag(const DiagResult& d)
{
    hold(kDiagColumns, countOf(kDiagColumns), heldLine(kDiagColumns, [&](Row& r) {
             r.text(master_.empty() ? std::string("-")
                                    : tableCell(master_.data(), master_.size(), kHost));
             codeCells(r.next().text("master").next(), d.rc);
         }));
    writeHeld();
}

// The change's status is the daemon's code after a status of 0; a status of 50 is the
// failure's, which shows it.
void TableReport::ucodeChange(const UcodeChangeResult& u)
{
    if (u.rc == 0)
        code(u.code);
    else if (u.rc != QORD_SW_COMM_ERR)
        code(u.rc);
}

void TableReport::control(const ControlResult& c)
{
    static const char* const names[] = {"exit", "script", "internal"};
    const char* name = names[static_cast<int>(c.request)];
    const int32_t rc = c.request == ControlRequest::exit ? c.code : 0;
    hold(kRequestColumns, countOf(kRequestColumns),
         heldLine(kRequestColumns, [&](Row& r) { codeCells(r.text(name).next(), rc); }));
}

void TableReport::hold(const TableColumn* columns, size_t count, std::string line)
{
    heldColumns_ = columns;
    heldCount_ = count;
    held_.push_back(std::move(line));
}

void TableReport::writeHeld()
{
    if (!heldColumns_)
        return;
    CliOut& o = out();
    header(o, heldColumns_, heldCount_);
    for (const std::string& line : held_)
        o.text(line).endl();
    dropHeld();
}

void TableReport::dropHeld()
{
    held_.clear();
    heldColumns_ = nullptr;
}

// A failed run shows what the text shows, the 50 alone: the consoles that answered in the last
// attempt are not the command's result, which is the master's.
void TableReport::failure(const Failure& f)
{
    if (f.kind == Failure::noAnswer)
        dropHeld();
    PlainReport::failure(f);
}

void TableReport::end(int)
{
    writeHeld();
}
