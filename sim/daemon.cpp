// SPDX-License-Identifier: Apache-2.0
#include "daemon.h"

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

#include "replies.h"

namespace sim {

namespace {

// A requested state above this is refused with HDR_SW_COMM_ERR and the stored state stays as it
// was.
const int kLedStateMax = 2;  // 0 off, 1 on, 2 blinking

// The header's location as record fields; ordered_json keeps them in the order listed here.
nlohmann::ordered_json locFields(loc_id_t l)
{
    return {{"word", l.word()},         {"frame", l.getFrame()}, {"cage", l.getCage()},
            {"chip", l.getChip()},      {"type", l.getType()},   {"plane", l.getPlane()},
            {"network", l.getNetwork()}};
}

// For the log summary, e.g. "frame 2 cage 3".
std::string frameCage(const Header& h)
{
    return "frame " + std::to_string(h.loc().getFrame()) + " cage " +
           std::to_string(h.loc().getCage());
}

// Reads at most n bytes from `from` and stops early at the end of b or at the first zero byte, so
// a 4-character code followed by zero padding gives just those 4 characters; a start past the end
// gives an empty string.
std::string textUpToNul(const Bytes& b, size_t from, size_t n)
{
    std::string s;
    for (size_t i = from; i < b.size() && i < from + n && b[i] != 0; ++i)
        s += static_cast<char>(b[i]);
    return s;
}

}  // namespace

// The first console entry with the listen address and a non-empty version wins; otherwise the
// file's version, and without one kDefaultVersion. An address that is not dotted IPv4 goes
// straight to that fallback.
std::string Daemon::versionFor(const std::string& local) const
{
    in_addr a{};
    if (inet_pton(AF_INET, local.c_str(), &a) == 1) {
        // ntohl puts the address in host order, the order the console entries are compared in.
        uint32_t ip = ntohl(a.s_addr);
        for (const auto& c : f_.consoles)
            if (c.ip == ip && !c.version.empty())
                return c.version;
    }
    return f_.version.empty() ? kDefaultVersion : f_.version;
}

// The fault of the first entry for the address that has one: a file may list an address twice.
ConsoleFault* Daemon::faultAt(const std::string& local)
{
    // An address that does not parse has no fault.
    in_addr a{};
    if (inet_pton(AF_INET, local.c_str(), &a) != 1)
        return nullptr;
    uint32_t ip = ntohl(a.s_addr);
    // Entries for the address without any fault are passed over, so a later duplicate can carry
    // the fault.
    for (auto& c : f_.consoles)
        if (c.ip == ip && c.fault.any())
            return &c.fault;
    return nullptr;
}

bool Daemon::refuses(const std::string& local) const
{
    // faultAt changes nothing; the cast only lets this const method reuse it. Only the first
    // faulted entry is looked at, so a refuse on a later entry of the same address is not seen.
    const ConsoleFault* f = const_cast<Daemon*>(this)->faultAt(local);
    return f && f->refuse;
}

// Works on a copy so the file's statuses survive: powering a board on again brings its links back
// as listed. A link end whose board is not found keeps its status.
std::vector<LinkRecord> Daemon::linksNow() const
{
    std::vector<LinkRecord> out = f_.links;
    for (auto& l : out) {
        const Board* a = f_.findBoard(l.lnk_id.getFrame(), l.lnk_id.getCage());
        const Board* b = f_.findBoard(l.neighbor_id.getFrame(), l.neighbor_id.getCage());
        if ((a && !a->powered) || (b && !b->powered))
            l.status = 0;  // a link to a board that is off is down
    }
    return out;
}

Answer Daemon::handle(const Request& req)
{
    Answer a;
    const Header& h = req.hdr;
    int type = h.msgtype();
    // Every header field goes into the record, whatever the reply turns out to be.
    a.fields = {{"msgtype", type},           {"name", msgTypeName(type)},
                {"msgstart", h.msgstart()},  {"msgopcode", h.msgopcode()},
                {"msgstate", h.msgstate()},  {"returncode", h.returncode()},
                {"length", h.length()},      {"vport", h.vport()},
                {"loc", locFields(h.loc())}, {"id", h.id()},
                {"user1", h.user1()},        {"user2", h.user2()}};
    a.summary = msgTypeName(type);
    // A console's own rules come before the general ones: they name the one daemon.
    FaultRule* rule = nullptr;
    // Per-console rules apply only to the version request, the one request tied to a listening
    // address.
    if (ConsoleFault* own = type == EXT_RPM_VERSION ? faultAt(req.local) : nullptr)
        rule = firstUnused(own->version);
    if (!rule)
        rule = nextRule(f_.faults, type, req.local);
    if (rule) {
        // The use is counted before the reply is built, so a rule is spent even when its reply is
        // the usual one.
        rule->used++;
        a.fault = rule->describe();
        a.silent = rule->silent;
        a.delay_ms = rule->delay_ms;
        a.close_after = rule->close_after;
    }
    // A rule that does not replace the reply lets act answer and change state as usual; its
    // silent, delay and close settings still travel in the Answer.
    a.reply = rule && rule->replies() ? faulted(req, *rule, a) : act(req, a);
    if (!a.fault.empty())
        a.summary += " [fault: " + a.fault + "]";
    return a;
}

// A rule that replaces the reply stands in for the daemon's action: the state does not change.
Bytes Daemon::faulted(const Request& req, const FaultRule& rule, Answer& a)
{
    const Header& h = req.hdr;
    int type = h.msgtype();
    // Checked in this order: raw bytes, not ready, empty, then the return code; the first that the
    // rule sets decides.
    if (rule.has_raw)
        return rule.raw;
    // Tables answer with the not-ready reply; every other type gets RC_DIAG_DEVDB_NOT_SET as its
    // code.
    if (rule.not_ready)
        return isTable(type) ? notReadyReply(h) : returnCodeReply(h, RC_DIAG_DEVDB_NOT_SET);
    if (rule.empty) {
        // The LED list's empty answer is a count of 0 with an empty list rather than a bare
        // DB_EMPTY header.
        if (type == DCA_LEDLIST)
            return ledListReply(h, 0, "");
        return bareReply(h, DB_EMPTY);
    }
    int32_t rc = rule.returncode;
    if (carriesReturnCode(type))
        return returnCodeReply(h, rc);
    if (isLed(type) && rc != 0)
        return ledErrorReply(h, rc);
    if (type == EXT_POWER_ENV && rc == FRAME_OR_CAGE_INVALID)
        return powerEnvInvalidReply(h);
    // The rest carry the code in the header only and change no state: answer as usual with it.
    Bytes out = act(req, a);
    // act's usual reply is kept and only its header code is overwritten with the rule's.
    setReplyReturnCode(out, rc);
    return out;
}

Bytes Daemon::act(const Request& req, Answer& a)
{
    const Header& h = req.hdr;
    int type = h.msgtype();
    switch (type) {
    case EXT_DEVICE_TABLE:
    case EXT_LINK_TABLE:
    case EXT_NETWORK_TABLE: {
        // The record count of the table asked for, used for the summary and the empty check.
        size_t n = type == EXT_DEVICE_TABLE ? f_.devices.size()
                   : type == EXT_LINK_TABLE ? f_.links.size()
                                            : f_.networks.size();
        a.summary += !f_.db_ready ? " -> not ready" : " -> " + std::to_string(n) + " records";
        // Readiness is checked before emptiness: a database that is not ready answers so even with
        // no records.
        if (!f_.db_ready)
            return notReadyReply(h);
        if (n == 0)
            return bareReply(h, DB_EMPTY);
        if (type == EXT_DEVICE_TABLE)
            return deviceTableReply(h, f_.devices);
        // Links come from linksNow so that board power shows in their status.
        if (type == EXT_LINK_TABLE)
            return linkTableReply(h, linksNow());
        return networkTableReply(h, f_.networks);
    }
    case EXT_QOR_EXIT:
        // The server stops serving once this reply is out.
        a.stop = true;
        a.summary += " -> 0, stopping";
        return returnCodeReply(h, 0);
    case EXT_POWER_ON:
    case EXT_POWER_OFF: {
        a.summary += " " + frameCage(h);
        Board* b = f_.findBoard(h.loc().getFrame(), h.loc().getCage());
        if (!b) {
            a.summary += " -> 51 (no such board)";
            return returnCodeReply(h, FRAME_OR_CAGE_INVALID);
        }
        // Power state is stored on the board; later link tables, diagnostics and environment
        // readings see it.
        b->powered = type == EXT_POWER_ON;
        a.summary += b->powered ? " -> 0 (on)" : " -> 0 (off)";
        return returnCodeReply(h, 0);
    }
    case EXT_POWER_ENV: {
        a.summary += " " + frameCage(h);
        const Board* b = f_.findBoard(h.loc().getFrame(), h.loc().getCage());
        if (!b)
            return powerEnvInvalidReply(h);
        return powerEnvReply(h, *b);
    }
    case EXT_LIST_VRX:
        a.summary += " -> " + std::to_string(f_.consoles.size()) + " consoles";
        // No consoles listed gives DB_EMPTY instead of an empty list.
        return f_.consoles.empty() ? bareReply(h, DB_EMPTY) : consoleListReply(h, f_.consoles);
    case EXT_RPM_VERSION:
        a.summary += " on " + req.local;
        return versionReply(h, versionFor(req.local));
    case EXT_CHANGE_UCODE:
        return changeUcode(req, a);
    case EXT_LIST_UCODE: {
        // Only CECs ready for IPL are listed; none ready gives DB_EMPTY.
        std::vector<const Cec*> ready;
        for (const auto& c : f_.cecs)
            if (c.ipl_ready)
                ready.push_back(&c);
        a.summary += " -> " + std::to_string(ready.size()) + " CECs";
        return ready.empty() ? bareReply(h, DB_EMPTY) : ucodeListReply(h, ready);
    }
    case QR_INTERNAL:
        // The internal request carries its fields in the header: id is the component, user1
        // read/write, user2 the port and vport the endpoint; a nonzero user1 is logged as a write.
        a.fields["internal"] = {{"component_id", h.id()},
                                {"read_write", h.user1()},
                                {"port", h.user2()},
                                {"ep_id", h.vport()}};
        a.summary += " queue " + std::to_string(h.id()) + (h.user1() ? " write" : " read");
        return bareReply(h, 0);
    case QR_SYS_SCRIPT:
        a.summary += " (script run)";
        return bareReply(h, 0);
    default:
        // Diagnostic and LED types are recognised by range predicates rather than by case;
        // anything else gets HDR_SW_COMM_ERR.
        if (isDiag(type))
            return diag(req, a);
        if (isLed(type))
            return led(req, a);
        // A type this daemon does not serve: a bare header that says so.
        a.summary += " (not served)";
        return bareReply(h, HDR_SW_COMM_ERR);
    }
}

Bytes Daemon::diag(const Request& req, Answer& a)
{
    const Header& h = req.hdr;
    // The test number is the offset of the message type from EXT_LINK_TEST, so EXT_LINK_TEST
    // itself is test 0.
    int test = h.msgtype() - EXT_LINK_TEST;
    loc_id_t l = h.loc();
    int port = h.user2();
    a.fields["diag"] = {{"test", test}, {"port", port}};
    a.summary += " " + frameCage(h) + " chip " + std::to_string(l.getChip()) + " port " +
                 std::to_string(port) + " on " + req.local;
    int32_t rc = 0;
    const Board* b = f_.findBoard(l.getFrame(), l.getCage());
    // Checked in order: database readiness, then the location (no board, chip beyond the board's
    // count, port above 7), then board power, then the listed results.
    if (!f_.db_ready) {
        rc = RC_DIAG_DEVDB_NOT_SET;
    } else if (!b || l.getChip() >= b->chips || port > 7) {
        rc = FRAME_OR_CAGE_INVALID;
    } else if (!b->powered) {
        rc = FRAME_DOWN;
    } else {
        // The first matching entry wins and a negative test matches every test: an entry for frame
        // 1 cage 0 chip 2 port 3 with test -1 and result 7 answers 7 for any test on that port. No
        // match leaves 0.
        for (const auto& d : f_.diagnostics) {
            if (d.frame == l.getFrame() && d.cage == l.getCage() && d.chip == l.getChip() &&
                d.port == port && (d.test < 0 || d.test == test)) {
                rc = d.result;
                break;
            }
        }
    }
    a.summary += " -> " + std::to_string(rc);
    return returnCodeReply(h, rc);
}

Bytes Daemon::led(const Request& req, Answer& a)
{
    const Header& h = req.hdr;
    int type = h.msgtype();
    a.summary += " " + frameCage(h);
    Board* b = f_.findBoard(h.loc().getFrame(), h.loc().getCage());
    // The location code is recorded before the board check, so it shows in the log even when the
    // board is unknown.
    if (type == DCA_LEDSETSTATE || type == DCA_LEDGETSTATE) {
        std::string code = textUpToNul(req.payload, 0, LOCATION_CODE_SIZE);
        a.fields["location_code"] = code;
        a.summary += " " + code;
    }
    // An unknown board refuses every LED type alike.
    if (!b) {
        a.summary += " -> 51 (no such board)";
        return ledErrorReply(h, FRAME_OR_CAGE_INVALID);
    }
    auto findIndicator = [&]() -> Indicator* {
        // The payload must be exactly one location code; any other size finds no indicator and
        // answers FRAME_OR_CAGE_INVALID.
        if (req.payload.size() != LOCATION_CODE_SIZE)
            return nullptr;
        std::string code = textUpToNul(req.payload, 0, LOCATION_CODE_SIZE);
        for (auto& ind : b->identify)
            if (ind.location == code)
                return &ind;
        return nullptr;
    };
    switch (type) {
    case DCA_ATTNSUPPORT:
        return ledStatusReply(h, b->attention_supported ? 1 : 0);
    case DCA_ATTNLIST:
        // A board has at most one attention indicator, so the list answers the same as the support
        // query.
        return ledStatusReply(h,
                              b->attention_supported ? 1 : 0);  // one attention indicator per board
    case DCA_ATTNSETSTATE:
        a.fields["state"] = h.user1();
        if (h.user1() > kLedStateMax)
            return ledErrorReply(h, HDR_SW_COMM_ERR);
        b->attention_state = h.user1();
        a.summary += " state " + std::to_string(h.user1());
        return ledStateReply(h, 0, b->attention_state);
    case DCA_ATTNGETSTATE:
        return ledStateReply(h, 0, b->attention_state);
    case DCA_LEDSUPPORT:
        return ledStatusReply(h, b->identify_supported ? 1 : 0);
    case DCA_LEDLIST: {
        // The ring comes from user2; 255 lists every ring.
        int ring = h.user2();
        a.fields["ring"] = ring;
        std::string list;
        uint32_t n = 0;
        for (const auto& ind : b->identify) {
            if (ring != 0xff && ind.ring != ring)
                continue;  // 255: every ring
            // Locations are joined with commas; the loop stops at the first one that would leave
            // no room for the terminating NUL, so later indicators are not tried even if shorter,
            // and n counts only those included.
            std::string next = list.empty() ? ind.location : list + "," + ind.location;
            if (next.size() > LOCATION_LIST_SIZE - 1)
                break;  // keep the terminating NUL
            list = next;
            ++n;
        }
        return ledListReply(h, n, list);
    }
    case DCA_LEDSETSTATE: {
        a.fields["state"] = h.user1();
        Indicator* ind = findIndicator();
        if (!ind)
            return ledErrorReply(h, FRAME_OR_CAGE_INVALID);
        if (h.user1() > kLedStateMax)
            return ledErrorReply(h, HDR_SW_COMM_ERR);
        ind->state = h.user1();
        a.summary += " state " + std::to_string(h.user1());
        return ledStateReply(h, 0, ind->state);
    }
    default: {  // DCA_LEDGETSTATE
        // Same lookup as setting a state; the indicator's stored state is reported unchanged.
        Indicator* ind = findIndicator();
        if (!ind)
            return ledErrorReply(h, FRAME_OR_CAGE_INVALID);
        return ledStateReply(h, 0, ind->state);
    }
    }
}

// Payload: the complex list, '|', the timestamp, '|'. The list names CEC ids separated by
// commas or blanks.
Bytes Daemon::changeUcode(const Request& req, Answer& a)
{
    const Header& h = req.hdr;
    std::string text(req.payload.begin(), req.payload.end());
    // Example: "c1,c2|T1|" has last 8 and mid 5 (the '|' before it), giving list "c1,c2" and
    // timestamp "T1". Empty text, a single byte, no trailing '|' or no earlier '|' answer
    // HDR_SW_COMM_ERR.
    size_t last = text.empty() ? std::string::npos : text.size() - 1;
    size_t mid =
        last == std::string::npos || last == 0 ? std::string::npos : text.rfind('|', last - 1);
    if (last == std::string::npos || text[last] != '|' || mid == std::string::npos) {
        a.summary += " malformed payload -> 54";
        a.fields["payload_text"] = text;
        return returnCodeReply(h, HDR_SW_COMM_ERR);
    }
    std::string list = text.substr(0, mid), ts = text.substr(mid + 1, last - mid - 1);
    a.fields["complexes"] = list;
    a.fields["timestamp"] = ts;
    a.summary += " [" + list + "] to " + ts;
    std::vector<Cec*> targets;
    std::string id;
    std::istringstream in(list);
    bool unknown = false, down = false;
    // Commas become blanks so that >> splits the ids on either; the stream is then reset to the
    // changed text.
    for (char& c : list)
        if (c == ',')
            c = ' ';
    in.str(list);
    // Unknown ids and CECs not ready only raise flags; the ready ones become targets, a repeated
    // id twice.
    while (in >> id) {
        Cec* c = f_.findCec(id);
        if (!c)
            unknown = true;
        else if (!c->ipl_ready)
            down = true;
        else
            targets.push_back(c);
    }
    int32_t rc = 0;
    // Precedence: an image not in the file's list, then an unknown id or an empty list with
    // nothing down, then any CEC that is down.
    if (std::find(f_.images.begin(), f_.images.end(), ts) == f_.images.end())
        rc = UCODE_FILE_NOT_EXIST;
    else if (unknown || (targets.empty() && !down))
        rc = FRAME_OR_CAGE_INVALID;
    else if (down)
        rc = FRAME_DOWN;
    // Only a change answered with 0 touches state, and then every target at once; a refused change
    // updates no CEC.
    if (rc == 0)
        for (Cec* c : targets)
            c->ucode = ts;
    a.summary += " -> " + std::to_string(rc);
    return returnCodeReply(h, rc);
}

}  // namespace sim
