// SPDX-License-Identifier: Apache-2.0
// Reading a fabric file. Every value is checked against the width of the wire field it ends up
// in, so a file that loads can always be answered; unknown keys are refused so that a typo is
// not silently ignored (keys beginning with "_" are comments).
#include "fabric.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "fabric_reader.h"
#include "reply_layouts.h"

namespace sim {

namespace {

// Names the kind of a file that is not regular, for loadFabric's "not a regular file (...)"
// message; each S_IS test checks one file type in mode, and a mode matching none of them falls
// through to "of an unknown kind".
const char* fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

// Test names indexed by test number: readDiagTest turns "cable" into 3 by its position here, so
// reordering this array changes which number each name stands for.
const char* const kTestNames[8] = {"link",    "line",  "tool",       "cable",
                                   "adapter", "riser", "start_wrap", "cancel_wrap"};

// Reads the two location fields shared by link ends, devices and diagnostics, both required; frame
// must lie in 0 to kMaxFrame and cage in 0 to kMaxCage, and the && stops at a bad frame so only
// that first fault is reported.
bool readFrameCage(Reader& r, const json& j, const std::string& path, int& frame, int& cage)
{
    return r.field(j, path, "frame", 0, kMaxFrame, frame) &&
           r.field(j, path, "cage", 0, kMaxCage, cage);
}

// The readings of one DCA of the board: "dca1" into dca[0], "dca2" into dca[1].
template <int N> bool readDca(Reader& r, const json& j, const std::string& p, Board& b)
{
    // d refers into the board itself, so readings taken before a later fault are already written
    // to b; this is harmless only because a failed parse throws the whole Fabric away.
    Dca& d = b.dca[N];
    // Every reading is optional, so one left out keeps the Dca's zero default; currents and
    // voltages must fit 16 bits and the temperature 8.
    return r.keys(j, p, {"cur1", "cur3", "vol1", "vol3", "temp"}) &&
           r.field(j, p, "cur1", 0, 65535, d.cur1, false) &&
           r.field(j, p, "cur3", 0, 65535, d.cur3, false) &&
           r.field(j, p, "vol1", 0, 65535, d.vol1, false) &&
           r.field(j, p, "vol3", 0, 65535, d.vol3, false) &&
           r.field(j, p, "temp", 0, 255, d.temp, false);
}

bool readPower(Reader& r, const json& j, const std::string& p, Board& b)
{
    // Only these two exact strings are accepted; true, false or "ON" all fail with the message
    // below.
    if (j.is_string() && (j == "on" || j == "off")) {
        b.powered = j == "on";
        return true;
    }
    return r.fail(p, "expected \"on\" or \"off\"");
}

bool readSwitchTemps(Reader& r, const json& temps, const std::string& p, Board& b)
{
    // Exactly four entries, one per switch_temp slot; a shorter or longer array is refused rather
    // than padded or cut.
    if (!temps.is_array() || temps.size() != 4)
        return r.fail(p, "expected an array of four temperatures");
    for (size_t i = 0; i < 4; ++i) {
        const json& t = temps[i];
        // The range is checked on the long long value before narrowing, so 300 or -1 is refused
        // instead of wrapping in the uint8_t; a value such as 20.5 fails is_number_integer.
        if (!t.is_number_integer() || t.get<long long>() < 0 || t.get<long long>() > 255)
            return r.fail(Reader::index(p, i), "out of range 0 to 255");
        b.switch_temp[i] = static_cast<uint8_t>(t.get<int>());
    }
    return true;
}

bool readAttention(Reader& r, const json& j, const std::string& p, Board& b)
{
    // Both keys are optional: a board whose attention object leaves them out keeps
    // attention_supported true and state 0 from Board's defaults.
    return r.keys(j, p, {"supported", "state"}) &&
           r.boolean(j, p, "supported", b.attention_supported) &&
           r.field(j, p, "state", 0, 255, b.attention_state, false);
}

bool readIndicator(Reader& r, const json& j, const std::string& path, Indicator& ind)
{
    // location is required and limited to LOCATION_CODE_SIZE bytes; ring and state are optional
    // and stay 0 when left out.
    return r.keys(j, path, {"location", "ring", "state"}) &&
           r.text(j, path, "location", LOCATION_CODE_SIZE, ind.location, true) &&
           r.field(j, path, "ring", 0, 255, ind.ring, false) &&
           r.field(j, path, "state", 0, 255, ind.state, false);
}

bool readIdentify(Reader& r, const json& j, const std::string& p, Board& b)
{
    return r.keys(j, p, {"supported", "indicators"}) &&
           r.boolean(j, p, "supported", b.identify_supported) &&
           r.forEachItem(j, p, "indicators", [&](const json& item, const std::string& ip) {
               // A fresh Indicator per item, so each item starts from the defaults and nothing
               // carries over from the one before.
               Indicator ind;
               if (!readIndicator(r, item, ip, ind))
                   return false;
               b.identify.push_back(ind);
               return true;
           });
}

bool readBoard(Reader& r, const json& j, const std::string& path, Board& b)
{
    // A part of the board that the file may leave out, read into b when it is there.
    using ReadPart = bool (*)(Reader&, const json&, const std::string&, Board&);
    // part runs a section's reader only when its key is present, handing it the path extended by
    // the key, e.g. "frames[0].cages[1].power"; a left-out section keeps Board's defaults.
    auto part = [&](const char* key, ReadPart read) {
        return r.ifPresent(j, path, key,
                           [&](const json& v, const std::string& p) { return read(r, v, p, b); });
    };
    // Unknown keys are reported before any value; cage is required, chips is optional in 1 to 16
    // with Board's default of 8, and the parts are read in this order, so the first fault in this
    // order is the one reported.
    return r.keys(j, path,
                  {"cage", "chips", "power", "dca1", "dca2", "switch_temps", "attention",
                   "identify"}) &&
           r.field(j, path, "cage", 0, kMaxCage, b.cage) &&
           r.field(j, path, "chips", 1, 16, b.chips, false) && part("power", readPower) &&
           part("dca1", readDca<0>) && part("dca2", readDca<1>) &&
           part("switch_temps", readSwitchTemps) && part("attention", readAttention) &&
           part("identify", readIdentify);
}

bool readFrame(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    // The frame number is read once per frame object and copied into each of its boards.
    int frame = 0;
    if (!r.keys(j, p, {"frame", "cages"}) || !r.field(j, p, "frame", 0, kMaxFrame, frame))
        return false;
    // forEachItem with a key treats a missing key as success, so this explicit check is what makes
    // "cages" required; without it a frame with no cages key would load with no boards.
    if (!j.contains("cages"))
        return r.fail(Reader::join(p, "cages"), "expected an array");
    return r.forEachItem(j, p, "cages", [&](const json& cj, const std::string& cp) {
        Board b;
        // Set before readBoard because the duplicate check below compares b.frame.
        b.frame = frame;
        if (!readBoard(r, cj, cp, b))
            return false;
        // findBoard scans every board pushed so far, across all frame objects: two frame entries
        // both numbered 1 that each list cage 3 fail on the second one. The scan makes loading
        // quadratic in the number of boards.
        if (f.findBoard(b.frame, b.cage))
            return r.fail(cp, "frame " + std::to_string(frame) + " cage " + std::to_string(b.cage) +
                                  " is listed twice");
        f.boards.push_back(b);
        return true;
    });
}

// One end of a link: all four keys are required, chip lies in 0 to 15 and port may use the full 32
// bits.
bool readEnd(Reader& r, const json& j, const std::string& path, loc_id_t& loc, uint32_t& port)
{
    int frame = 0, cage = 0, chip = 0;
    if (!r.keys(j, path, {"frame", "cage", "chip", "port"}) ||
        !readFrameCage(r, j, path, frame, cage) || !r.field(j, path, "chip", 0, 15, chip) ||
        !r.field(j, path, "port", 0, kMaxU32, port))
        return false;
    // The values were range-checked above against the widths of their loc_id_t fields.
    loc.setFrame(frame);
    loc.setCage(cage);
    loc.setChip(chip);
    return true;
}

bool readLink(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    // Zero-initialised so that riser, status and errbits left out stay 0.
    LinkRecord rec{};
    if (!r.keys(j, p, {"from", "to", "riser", "status", "errbits"}))
        return false;
    // Checked first because the const operator[] used below needs the key to be present.
    if (!j.contains("from"))
        return r.fail(Reader::join(p, "from"), "missing");
    if (!j.contains("to"))
        return r.fail(Reader::join(p, "to"), "missing");
    // The "from" end fills lnk_id and port, the "to" end neighbor_id and neighbor_port.
    if (!readEnd(r, j["from"], Reader::join(p, "from"), rec.lnk_id, rec.port) ||
        !readEnd(r, j["to"], Reader::join(p, "to"), rec.neighbor_id, rec.neighbor_port) ||
        !r.field(j, p, "riser", 0, 255, rec.riser, false) ||
        !r.words(j, p, {{"status", &rec.status}, {"errbits", &rec.link_errbits}}))
        return false;
    f.links.push_back(rec);
    return true;
}

// A type given as a string is compared with devTypeName of each of the eight types and the first
// equal one is taken; any other string is refused.
bool readDevType(Reader& r, const json& j, const std::string& path, int& type)
{
    auto it = j.find("type");
    if (it == j.end())
        return r.fail(Reader::join(path, "type"), "missing");
    if (it->is_string()) {
        for (int t = 0; t < 8; ++t)
            if (*it == devTypeName(t)) {
                type = t;
                return true;
            }
        return r.fail(Reader::join(path, "type"),
                      "expected NSB, SMA, ISB, BPA, DCA, CHASSIS, BOARD or RISER");
    }
    // A non-string type takes the numeric path, 0 to 7; the missing case was already handled
    // above.
    return r.field(j, path, "type", 0, 7, type);
}

bool readDevice(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    // Zero-initialised so pid, status, errbits and plane_id left out stay 0; chip, network and
    // plane default to 0 through the locals below, while type is required.
    DeviceRecord rec{};
    int frame = 0, cage = 0, chip = 0, type = 0, network = 0, plane = 0;
    if (!r.keys(j, p,
                {"frame", "cage", "chip", "type", "network", "plane", "pid", "status", "errbits",
                 "plane_id"}) ||
        !readFrameCage(r, j, p, frame, cage) || !r.field(j, p, "chip", 0, 15, chip, false) ||
        !readDevType(r, j, p, type) || !r.field(j, p, "network", 0, 7, network, false) ||
        !r.field(j, p, "plane", 0, 1, plane, false) ||
        !r.words(j, p,
                 {{"pid", &rec.pid},
                  {"status", &rec.status},
                  {"errbits", &rec.dev_errbits},
                  {"plane_id", &rec.plane_id}}))
        return false;
    rec.dev_id.setFrame(frame);
    rec.dev_id.setCage(cage);
    rec.dev_id.setChip(chip);
    rec.dev_id.setType(type);
    rec.dev_id.setNetwork(network);
    rec.dev_id.setPlane(plane);
    f.devices.push_back(rec);
    return true;
}

bool readNetwork(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    // network is required; the counts are optional 32-bit words that stay 0 when left out.
    NetworkRecord rec{};
    if (!r.keys(j, p,
                {"network", "num_planes", "plane_id", "num_isbs", "num_nsbs", "num_endpoints"}) ||
        !r.field(j, p, "network", 0, kMaxU32, rec.network) ||
        !r.words(j, p,
                 {{"num_planes", &rec.num_planes},
                  {"plane_id", &rec.plane_id},
                  {"num_isbs", &rec.num_ISBs},
                  {"num_nsbs", &rec.num_NSBs},
                  {"num_endpoints", &rec.num_endpoints}}))
        return false;
    f.networks.push_back(rec);
    return true;
}

bool readConsole(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    Console c;
    std::string ip;
    if (!r.keys(j, p, {"ip", "start", "start_usec", "version", "fault"}) ||
        !r.text(j, p, "ip", 15, ip, true) ||
        !r.field(j, p, "start", INT32_MIN, INT32_MAX, c.start_sec, false) ||
        !r.field(j, p, "start_usec", INT32_MIN, INT32_MAX, c.start_usec, false) ||
        !r.text(j, p, "version", VERSION_TEXT_SIZE, c.version, false) ||
        !Reader::ifPresent(j, p, "fault", [&](const json& v, const std::string& fp) {
            return readConsoleFault(r, v, fp, c.fault);
        }))
        return false;
    in_addr a{};
    // inet_pton returns 1 only for a well-formed dotted IPv4 address; anything else, such as a
    // hostname, is refused.
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1)
        return r.fail(Reader::join(p, "ip"), "expected a dotted IPv4 address");
    c.ip = ntohl(a.s_addr);
    f.consoles.push_back(c);
    return true;
}

bool readCec(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    Cec c;
    // A CEC that gives no state is ready for IPL.
    std::string state = "ipl_ready";
    // Unlike boards and devices, a CEC's frame and cage take any int32, not the loc_id_t widths.
    if (!r.keys(j, p, {"id", "frame", "cage", "ucode", "state"}) ||
        !r.text(j, p, "id", 64, c.id, true) ||
        !r.field(j, p, "frame", INT32_MIN, INT32_MAX, c.frame) ||
        !r.field(j, p, "cage", INT32_MIN, INT32_MAX, c.cage) ||
        !r.text(j, p, "ucode", UCODE_TIMESTAMP_SIZE, c.ucode, true) ||
        !r.text(j, p, "state", 16, state, false))
        return false;
    // An id that is empty or holds a comma, space, tab or '|' is refused.
    if (c.id.empty() || c.id.find_first_of(", |\t") != std::string::npos)
        return r.fail(Reader::join(p, "id"), "must be non-empty and hold no comma, blank or '|'");
    if (state != "ipl_ready" && state != "off")
        return r.fail(Reader::join(p, "state"), "expected \"ipl_ready\" or \"off\"");
    c.ipl_ready = state == "ipl_ready";
    // The duplicate check runs after validation, so a malformed id reports its own fault first.
    if (f.findCec(c.id))
        return r.fail(Reader::join(p, "id"), "CEC \"" + c.id + "\" is listed twice");
    f.cecs.push_back(c);
    return true;
}

bool readImage(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    // Each image is a bare string, not an object; an empty one or one longer than
    // UCODE_TIMESTAMP_SIZE is refused.
    if (!j.is_string() || j.get<std::string>().empty() ||
        j.get<std::string>().size() > UCODE_TIMESTAMP_SIZE)
        return r.fail(p, "expected a timestamp of 1 to 8 characters");
    // Repeated timestamps are kept; nothing here checks for duplicates.
    f.images.push_back(j.get<std::string>());
    return true;
}

// The test a diagnostic result answers: its number, its name, or "any" (left at -1).
bool readDiagTest(Reader& r, const json& j, const std::string& p, int& test)
{
    auto t = j.find("test");
    // A left-out test leaves the caller's value, -1 from DiagResult's default, meaning every test.
    if (t == j.end())
        return true;
    bool ok = false;
    if (t->is_string()) {
        // "any" sets ok but leaves test unchanged; the loop still runs, and "any" matches none of
        // the names.
        if (*t == "any")
            ok = true;
        for (int n = 0; n < 8; ++n)
            if (*t == kTestNames[n]) {
                test = n;
                ok = true;
            }
    } else if (t->is_number_integer() && t->get<int>() >= 0 && t->get<int>() <= 7) {
        test = t->get<int>();
        ok = true;
    }
    if (!ok)
        return r.fail(
            Reader::join(p, "test"),
            "expected 0 to 7, \"any\", or link, line, tool, cable, adapter, riser, start_wrap, "
            "cancel_wrap");
    return true;
}

bool readDiagnostic(Reader& r, const json& j, const std::string& p, Fabric& f)
{
    DiagResult d;
    // chip and port are required and lie in 0 to 7 here; result takes any int32, and test is read
    // last, so its fault is reported only when everything else is good.
    if (!r.keys(j, p, {"frame", "cage", "chip", "port", "test", "result"}) ||
        !readFrameCage(r, j, p, d.frame, d.cage) || !r.field(j, p, "chip", 0, 7, d.chip) ||
        !r.field(j, p, "port", 0, 7, d.port) ||
        !r.field(j, p, "result", INT32_MIN, INT32_MAX, d.result) || !readDiagTest(r, j, p, d.test))
        return false;
    f.diagnostics.push_back(d);
    return true;
}

// The top-level arrays, in the order they are read, with the reader of one item of each.
struct Section {
    const char* key;
    bool (*read)(Reader& r, const json& item, const std::string& path, Fabric& f);
};
// Sections are read in this order whatever their order in the file, so the first fault reported is
// the first one in this order.
const Section kSections[] = {
    {"frames", readFrame},       {"links", readLink},
    {"devices", readDevice},     {"networks", readNetwork},
    {"consoles", readConsole},   {"cecs", readCec},
    {"ucode_images", readImage}, {"diagnostics", readDiagnostic},
};

bool readSections(Reader& r, const json& root, Fabric& f)
{
    // Each top-level array is optional; the path starts empty, so item paths begin at the key,
    // e.g. "links[2]".
    for (const Section& s : kSections)
        if (!r.forEachItem(root, "", s.key,
                           [&](const json& j, const std::string& p) { return s.read(r, j, p, f); }))
            return false;
    return true;
}

// Sizes that the 16-bit length of a reply header can still announce.
bool checkLimits(Reader& r, Fabric& f)
{
    // Links and devices are limited by record count, the others by how many whole records fit in
    // 65535 bytes; the integer division rounds down, so a count whose records would pass 65535
    // bytes is refused.
    if (f.links.size() > 65535)
        return r.fail("links", "more than 65535 links do not fit one reply");
    if (f.devices.size() > 65535)
        return r.fail("devices", "more than 65535 devices do not fit one reply");
    if (f.networks.size() > 65535 / sizeof(NetworkRecord))
        return r.fail("networks", "more than 2730 entries do not fit one reply");
    if (f.consoles.size() > 65535 / sizeof(HsRegisterItem))
        return r.fail("consoles", "more than 5461 consoles do not fit one reply");
    if (f.cecs.size() > 65535 / UCODE_RECORD_SIZE)
        return r.fail("cecs", "more than 4095 CECs do not fit one reply");
    // The client reads a table reply announcing four records as "database not ready".
    if (f.links.size() == 4)
        f.warnings.push_back(
            "links: a table of exactly 4 links reads as \"not ready\" on the client");
    // These are only warnings: the load still succeeds and the text is kept in f.warnings.
    if (f.devices.size() == 4)
        f.warnings.push_back(
            "devices: a table of exactly 4 devices reads as \"not ready\" on the client");
    return true;
}

}  // namespace

// Returns a pointer into boards, which a later push_back to the vector can invalidate.
Board* Fabric::findBoard(int frame, int cage)
{
    for (auto& b : boards)
        if (b.frame == frame && b.cage == cage)
            return &b;
    return nullptr;
}

const Board* Fabric::findBoard(int frame, int cage) const
{
    // The const overload reuses the search, which changes nothing.
    return const_cast<Fabric*>(this)->findBoard(frame, cage);
}

// First exact match; readCec keeps ids unique, so there is at most one.
Cec* Fabric::findCec(const std::string& id)
{
    for (auto& c : cecs)
        if (c.id == id)
            return &c;
    return nullptr;
}

namespace {

// Thrown from the parser's callback to stop a parse at once.
struct StopParse {
    // Becomes err as it is, e.g. "cancelled".
    std::string why;
};

}  // namespace

bool parseFabric(const std::string& text, Fabric& out, std::string& err, const CancelFlag* cancel)
{
    // The callback sees each array and object as it opens, so a deep nesting is refused before
    // its levels are built, and a cancel is seen within a few values.
    json::parser_callback_t guard = [cancel](int depth, json::parse_event_t event, json&) {
        // A relaxed load is enough because the flag carries no other data; it is checked on every
        // parser event, not only on opening ones.
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw StopParse{"cancelled"};
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= kMaxFabricDepth)
            throw StopParse{"arrays and objects nested deeper than " +
                            std::to_string(kMaxFabricDepth) + " levels"};
        // Returning true keeps every value; false would drop it from the result.
        return true;
    };
    json root;
    try {
        // An exception thrown in the callback propagates out of json::parse and is caught below.
        root = json::parse(text, guard);
    } catch (const StopParse& e) {
        err = e.why;
        return false;
    } catch (const json::parse_error& e) {
        // The library's text already names the line and column of the fault.
        std::string what = e.what();
        // Drops the bracketed exception id that the library puts before its message; if there is
        // none, the whole text is kept.
        auto pos = what.find("] ");
        err = pos == std::string::npos ? what : what.substr(pos + 2);
        return false;
    }
    Reader r;
    Fabric f;
    // "(top level)" only names unknown keys here; the other reads pass an empty path so their
    // faults read "name: ...". Faults are read after the sections and limits are checked last, so
    // checkLimits sees the complete fabric.
    bool ok = r.keys(root, "(top level)",
                     {"name", "db_ready", "version", "frames", "links", "devices", "networks",
                      "consoles", "cecs", "ucode_images", "diagnostics", "faults"}) &&
              r.text(root, "", "name", 256, f.name, false) &&
              r.boolean(root, "", "db_ready", f.db_ready) &&
              r.text(root, "", "version", VERSION_TEXT_SIZE, f.version, false) &&
              readSections(r, root, f) && readFaults(r, root, f.faults) && checkLimits(r, f);
    if (!ok) {
        // The Reader holds the first fault recorded, as "path: what".
        err = r.err;
        return false;
    }
    // out is written only on success, so a failed reload leaves the caller's fabric as it was.
    out = std::move(f);
    return true;
}

bool loadFabric(const std::string& path, Fabric& out, std::string& err, const CancelFlag* cancel)
{
    // O_NONBLOCK: a FIFO without a writer would otherwise hold the open, and the whole
    // simulator with it. fstat then says what was opened; only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Each exit after a successful open closes fd before returning.
    if (fd < 0) {
        err = "cannot open: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        err = "cannot open: " + std::string(std::strerror(errno));
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = std::string("not a regular file (") + fileKind(st.st_mode) + ")";
        close(fd);
        return false;
    }
    // The message is built once because both the fstat check and the read loop use it.
    const std::string tooLarge =
        "larger than 64 MiB (" + std::to_string(kMaxFabricBytes) + " bytes)";
    // Checked before any read, so a file already too large costs no memory.
    if (st.st_size > kMaxFabricBytes) {
        err = tooLarge;
        close(fd);
        return false;
    }
    // A file that grew past the limit since fstat is refused too, without reading it all.
    std::string text;
    // Reserving the size from fstat avoids regrowing text while a file that has not changed is
    // read.
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        // Reads 64 KiB at a time; a read interrupted by a signal is retried, any other error fails
        // the load.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = "cannot read: " + std::string(std::strerror(errno));
            close(fd);
            return false;
        }
        // A read of zero bytes is end of file.
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        // Checked after each append, so text can pass the limit by at most one buffer before the
        // load is refused.
        if (text.size() > static_cast<size_t>(kMaxFabricBytes)) {
            err = tooLarge;
            close(fd);
            return false;
        }
    }
    close(fd);
    // The descriptor is closed before parsing, so a long parse holds no open file.
    return parseFabric(text, out, err, cancel);
}

std::string fabricSummary(const Fabric& f)
{
    // Adds "s" for every count but 1, so 0 reads "0 boards".
    auto count = [](size_t n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    size_t rules = 0;
    // Counts every rule of every message type.
    for (const auto& [type, list] : f.faults)
        rules += list.size();
    for (const auto& c : f.consoles)
        rules += c.fault.refuse + c.fault.version.size();
    return count(f.boards.size(), "board") + ", " + count(f.links.size(), "link") + ", " +
           count(f.devices.size(), "device") + ", " + count(f.consoles.size(), "console") + ", " +
           count(f.cecs.size(), "CEC") + ", " + count(rules, "fault rule");
}

}  // namespace sim
