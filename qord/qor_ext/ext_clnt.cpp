// SPDX-License-Identifier: Apache-2.0
#include "ext_clnt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client_options.h"
#include "dial.h"
#include "ext_trace.h"
#include "image_check.h"
#include "reply_layouts.h"

char host_name_clnt[256];
Traceit ExtTR_clnt;

namespace {

const IoTexts kOneBlank = {"%s Failed during write the header, errno = %d",
                           "%s Failed during read the header, errno = %d"};
const IoTexts kTwoBlanks = {"%s Failed during write the header,  errno = %d",
                            "%s Failed during read the header,  errno = %d"};

const char* const kReadReturnCode = "%s Failed during read the returncodes,  errno = %d";

const char* const kImageDir = "/var/vsk/correctiveservice/adapter/";

static_assert(sizeof(int32_t) == RETURN_CODE_SIZE, "return code is 4 bytes");
static_assert(sizeof(uint32_t) == LED_STATUS_SIZE, "indicator status word is 4 bytes");
static_assert(sizeof(uint8_t) == LED_STATE_SIZE, "indicator state is one byte");

// "<lead><fd>, length = <n>": the first record of every transfer, the text that the format
// The two records of every transfer, with the lead text's length known where it is written.
template <size_t N>
void traceTransfer(Traceit& trace, const char* name, const char (&lead)[N], int fd,
                   const void* data, int n, unsigned line)
{
    traceTransfer(trace, name, lead, N - 1, fd, data, n, line);
}

}  // namespace

ExtClnt::ExtClnt(Traceit& trace) : fd(0), host_ptr(nullptr), trace_(trace)
{
    std::memset(&connect_address, 0, sizeof connect_address);
    gethostname(host_name_clnt, 255);
    host_name_clnt[sizeof host_name_clnt - 1] = '\0';  // gethostname need not terminate a cut name
    hostname = kDefaultHost;
}

ExtClnt::~ExtClnt() = default;

void ExtClnt::fail(const char* what, int err)
{
    // A wait that ran out is told as such: the errno texts of EAGAIN and ETIMEDOUT do not say
    // how long kelvo waited.
    bool timedOut = err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT;
    setFailure(hostname, std::string(what) + ": " +
                             (timedOut ? timeoutText() : std::string(std::strerror(err))));
}

// What ended a wait that ran out: the run's deadline, once it has passed, else the time-out.
std::string ExtClnt::timeoutText() const
{
    if (deadlinePassed())
        return "deadline of " + std::to_string(options_.deadlineSec) + " s passed";
    return "timed out after " + std::to_string(options_.timeoutSec) + " s";
}

bool ExtClnt::deadlinePassed() const
{
    return options_.runEndMs != 0 && monotonicMs() >= options_.runEndMs;
}

DialLimits ExtClnt::limits() const
{
    DialLimits l;
    l.timeoutMs = options_.timeoutSec * 1000LL;
    l.untilMs = options_.runEndMs;
    return l;
}

void ExtClnt::setFailure(const std::string& host, const std::string& what)
{
    failure_ = what;
    failureHost_ = host;
    tell("%s: %s", daemonAt(host, options_.port).c_str(), what.c_str());
}

void ExtClnt::tell(const char* fmt, ...) const
{
    if (options_.tell == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    tellFormatted(options_.tell, fmt, ap);
    va_end(ap);
}

int ExtClnt::connectToServer(std::string _hostname, LookAhead* ahead)
{
    static const char* const name = "ExtClnt::connectToServer";
    hostname = _hostname;
    TRACE_TO(trace_, kClientUnit, name, "EXTClnt connect to server with hostname %s",
             hostname.c_str());
    tell("connecting to qord at %s:%d", hostname.c_str(), options_.port);

    // Every exchange of the previous connection is complete: keeping it open would only use up
    // descriptors, one per console of a long list.
    closeConnection();  // nothing read ahead belongs to the new connection, whatever its number
    const DialLimits bounds = limits();
    int s = dialSocket();
    if (s < 0) {
        TRACE_TO(trace_, kClientUnit, name, "%s Failed during socket(), errno = %d", name, errno);
        fail("socket", errno);
        return QORD_SW_COMM_ERR;
    }
    fd = held_ = s;
    // The look-up and the connect may wait: nothing printed or traced is held back meanwhile.
    // (After the socket, so that the first socket still takes the lowest free descriptor and
    // the trace file the next.)
    beforeWait();

    host_ptr = nullptr;
    exchangeEnd_ = 0;
    DialResult d = dialConnect(fd, hostname, options_.port, bounds, resolver_, ahead);
    switch (d.step) {
    case DialStep::lookup:
        TRACE_TO(trace_, kClientUnit, name, "%s Failed during gethostbyname_r, errno = %d", name,
                 d.err);
        setFailure(hostname, "host name look-up failed: " +
                                 (d.timedOut && deadlinePassed() ? timeoutText() : d.why));
        return QORD_SW_COMM_ERR;
    case DialStep::setsockopt:
        TRACE_TO(trace_, kClientUnit, name, "%s Failed during setsockopt(), errno = %d", name,
                 d.err);
        fail("setsockopt", d.err);
        return QORD_SW_COMM_ERR;
    case DialStep::connect:
        TRACE_TO(trace_, kClientUnit, name, "%s Failed during connect(), errno = %d", name, d.err);
        fail("connect", d.err);
        return QORD_SW_COMM_ERR;
    case DialStep::done:
        break;
    }
    std::memset(&connect_address, 0, sizeof connect_address);
    connect_address.sin_family = AF_INET;
    connect_address.sin_addr = d.addr;
    connect_address.sin_port = htons(static_cast<uint16_t>(options_.port));
    TRACE_TO(trace_, kClientUnit, name, "%s:SUCCESS with fd = %d", name, fd);
    tell("connected to qord at %s:%d (%s)", hostname.c_str(), options_.port,
         inet_ntoa(connect_address.sin_addr));
    return 0;
}

// Receives what has arrived into the empty read-ahead buffer, waiting for it if nothing has.
// The whole reply must arrive within the time-out from the moment the request was written (a
// per-item bound let a daemon dripping its records hold kelvo for weeks), and before the run's
// deadline. Returns the count, 0 at the end of the stream, or -1 with errno: EAGAIN once that
// time has run out, as a receive time-out reports it; EINTR for the caller to retry.
ssize_t ExtClnt::refill(int fd)
{
    if (exchangeEnd_ == 0)  // a read with no request written on this connection
        exchangeEnd_ = monotonicMs() + options_.timeoutSec * 1000LL;
    long long end = exchangeEnd_;
    if (options_.runEndMs != 0)
        end = std::min(end, options_.runEndMs);
    // Before the first byte of a reply the daemon has only just been asked: wait at once
    // instead of trying a read that would find nothing.
    bool tryFirst = replyStarted_;
    for (;;) {
        if (tryFirst) {
            ssize_t got = ::recv(fd, rbuf_.get(), kReadAhead, MSG_DONTWAIT);
            if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return got;
        }
        tryFirst = true;
        beforeWait();
        long long left = end - monotonicMs();
        struct pollfd p = {fd, POLLIN, 0};
        int r = left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
        if (r == 0) {
            errno = EAGAIN;
            return -1;
        }
        if (r < 0)
            return -1;
        replyStarted_ = true;
    }
}

int ExtClnt::readn(int fd, void* vptr, int n)
{
    static const char* const name = "ExtClnt::readn";
    char* ptr = static_cast<char*>(vptr);
    int nleft = n;
    if (fd != rfd_) {
        rpos_ = rend_ = 0;
        rfd_ = fd;
        replyStarted_ = false;
    }
    if (!rbuf_)
        rbuf_.reset(new char[kReadAhead]);
    while (nleft > 0) {
        if (rpos_ == rend_) {
            ssize_t got = refill(fd);
            if (got < 0) {
                if (interrupted(name, "%s: Got EINTR durling read from server, read again ",
                                "%s: Failed to read from server, errno = %d", "read", __LINE__))
                    continue;
                return -1;
            }
            if (got == 0) {
                TRACE_TO(trace_, kClientUnit, name,
                         "%s: the server closed the stream after %d of %d bytes", name, n - nleft,
                         n);
                setFailure(hostname, "reply ended after " + std::to_string(n - nleft) + " of " +
                                         std::to_string(n) + " bytes");
                break;
            }
            rpos_ = 0;
            rend_ = static_cast<size_t>(got);
        }
        size_t part = std::min(static_cast<size_t>(nleft), rend_ - rpos_);
        std::memcpy(ptr, rbuf_.get() + rpos_, part);
        rpos_ += part;
        ptr += part;
        nleft -= static_cast<int>(part);
    }
    if (trace_.active())
        traceTransfer(trace_, name, "ExtClnt::readn: the data read from server, fd = ", fd, vptr, n,
                      __LINE__);
    return n - nleft;
}

int ExtClnt::writen(int fd, const void* vptr, int n)
{
    static const char* const name = "ExtClnt::writen";
    const char* ptr = static_cast<const char*>(vptr);
    int nleft = n;
    while (nleft > 0) {
        // MSG_NOSIGNAL: a daemon that went away must give a write failure, not kill us.
        ssize_t nwritten = ::send(fd, ptr, static_cast<size_t>(nleft), MSG_NOSIGNAL);
        if (nwritten <= 0) {
            if (interrupted(name, "%s: Got EINTR durling write to server, read again ",
                            "%s: Failed to write to  server, errno = %d", "write", __LINE__))
                continue;
            return -1;
        }
        ptr += nwritten;
        nleft -= static_cast<int>(nwritten);
    }
    // The reply's time starts now that the daemon has the whole request.
    exchangeEnd_ = monotonicMs() + options_.timeoutSec * 1000LL;
    if (trace_.active())
        traceTransfer(trace_, name, "ExtClnt::writen: the data write to server, fd = ", fd, vptr, n,
                      __LINE__);
    return n;
}

// After a failed send or receive: true for an interrupted call, to be made again; otherwise the
// failure is traced and recorded, errno kept, and false.
bool ExtClnt::interrupted(const char* name, const char* againFmt, const char* failFmt,
                          const char* what, unsigned line)
{
    int err = errno;
    if (err == EINTR) {
        traceRecord(trace_, kClientUnit, name, line, againFmt, name);
        return true;
    }
    traceRecord(trace_, kClientUnit, name, line, failFmt, name, err);
    fail(what, err);
    errno = err;
    return false;
}

// Reads one reply item whole. A read error or a stream that ends early is a failure, traced with
// failFmt where the method has a text for that step, at the line of the method's call.
bool ExtClnt::readItem(const char* name, const char* failFmt, void* buf, int n, unsigned line)
{
    int got = readn(fd, buf, n);
    if (got == n)
        return true;
    if (got >= 0)
        errno = 0;  // the stream ended; no system error to report
    if (failFmt)
        traceRecord(trace_, kClientUnit, name, line, failFmt, name, errno);
    return false;
}

// Writes the request built in ext_msg (header and hw.length payload bytes) and reads the reply
// header back into ext_msg. Failures are traced at the line of the method's call.
bool ExtClnt::request(const char* name, const char* writeFmt, const char* readFmt, unsigned line)
{
    if (writen(fd, &ext_msg, MSG_HEADER_SIZE + ext_msg.hw.length) < 0) {
        traceRecord(trace_, kClientUnit, name, line, writeFmt, name, errno);
        return false;
    }
    return readItem(name, readFmt, &ext_msg, MSG_HEADER_SIZE, line);
}

// Connects to host and starts the request header: msgtype with no payload. Each method traces
// its own entry text first.
bool ExtClnt::begin(const std::string& host, int msgtype, LookAhead* ahead)
{
    if (connectToServer(host, ahead) != 0)
        return false;
    ext_msg.hw.msgtype = static_cast<uint8_t>(msgtype);
    ext_msg.hw.length = 0;
    return true;
}

bool ExtClnt::ask(const char* name, const std::string& host, int msgtype, const IoTexts& texts,
                  unsigned line, LookAhead* ahead)
{
    return begin(host, msgtype, ahead) && request(name, texts.write, texts.read, line);
}

// Reads the daemon's 4-byte return code that follows the reply header.
bool ExtClnt::readReturnCode(const char* name, int32_t* rc, unsigned line)
{
    return readItem(name, kReadReturnCode, rc, RETURN_CODE_SIZE, line);
}

template <class Rec> TableReply<Rec> ExtClnt::dumpTable(const TableSpec& t)
{
    TableReply<Rec> table;
    // readn traces a dump of the whole buffer, also of the bytes a short reply never sent.
    Rec entry{};
    int32_t returncode = 0;

    TRACE_TO(trace_, kClientUnit, t.name, t.entryFmt, t.name);
    if (!begin(hostname, t.msgtype) ||
        !request(t.name, kOneBlank.write, t.readnTracesFailures ? nullptr : kOneBlank.read,
                 __LINE__))
        return {QORD_SW_COMM_ERR, {}};

    unsigned length = ext_msg.hw.length;
    if (length == NOT_READY_LENGTH) {
        // The not-ready reply; its code is not looked at, but it must arrive whole.
        if (!readItem(t.name, nullptr, &returncode, RETURN_CODE_SIZE, __LINE__))
            return {QORD_SW_COMM_ERR, {}};
        TRACE_TO(trace_, kClientUnit, t.name, "%s The device database is not Ready", t.name);
        return {DB_NOT_READY, {}};
    }
    if (length == 0) {
        TRACE_TO(trace_, kClientUnit, t.name, t.emptyFmt, t.name);
        return {DB_EMPTY, {}};
    }
    unsigned count = t.lengthIsBytes ? length / sizeof(Rec) : length;
    const char* dataFail =
        t.readnTracesFailures ? nullptr : "%s Failed during read the data, errno = %d";
    table.records.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (!readItem(t.name, dataFail, &entry, sizeof entry, __LINE__))
            return {QORD_SW_COMM_ERR, {}};
        table.records.push_back(entry);
    }
    return table;
}

TableReply<LinkRecord> ExtClnt::dumpLinkTable()
{
    static const TableSpec t = {"ExtClnt::dumpLinkTable",     "%s ", EXT_LINK_TABLE,
                                "%s The Link Table is empty", false, true};
    return dumpTable<LinkRecord>(t);
}

TableReply<DeviceRecord> ExtClnt::dumpDeviceTable()
{
    static const TableSpec t = {"ExtClnt::dumpDeviceTable",     "%s \n", EXT_DEVICE_TABLE,
                                "%s The Device Table is empty", false,   false};
    return dumpTable<DeviceRecord>(t);
}

TableReply<NetworkRecord> ExtClnt::dumpNetworkTable()
{
    static const TableSpec t = {"ExtClnt::dumpNetworkTable",     "%s \n", EXT_NETWORK_TABLE,
                                "%s The Network Table is empty", true,    false};
    return dumpTable<NetworkRecord>(t);
}

TableReply<HsRegisterItem> ExtClnt::dumpListVRX()
{
    static const char* const name = "ExtClnt::dumpListVRX";
    TRACE_TO(trace_, kClientUnit, name, "%s \n", name);
    if (!ask(name, hostname, EXT_LIST_VRX, kOneBlank, __LINE__))
        return {QORD_SW_COMM_ERR, {}};
    if (ext_msg.hw.length == 0) {
        TRACE_TO(trace_, kClientUnit, name, "%s VRXs list is empty", name);
        return {DB_EMPTY, {}};
    }
    TableReply<HsRegisterItem> list;
    unsigned n = ext_msg.hw.length / sizeof(HsRegisterItem);
    for (unsigned i = 0; i < n; ++i) {
        HsRegisterItem item{};  // dumped whole by readn, arrived or not
        if (!readItem(name, "%s Failed during read the msg, errno = %d", &item, sizeof item,
                      __LINE__))
            return {QORD_SW_COMM_ERR, {}};
        list.records.push_back(item);
    }
    return list;
}

int ExtClnt::printRPMversion(std::string hostName, char (&version)[VERSION_TEXT_SIZE],
                             LookAhead* ahead)
{
    static const char* const name = "ExtClnt::printRPMversion";
    TRACE_TO(trace_, kClientUnit, name, "%s for hostname %s", name, hostName.c_str());
    std::memset(version, 0, VERSION_TEXT_SIZE);  // dumped whole by readn, arrived or not
    if (!ask(name, hostName, EXT_RPM_VERSION, kTwoBlanks, __LINE__, ahead))
        return QORD_SW_COMM_ERR;
    if (!readItem(name, kTwoBlanks.read, version, VERSION_TEXT_SIZE, __LINE__))
        return QORD_SW_COMM_ERR;
    return 0;
}

void ExtClnt::closeConnection()
{
    if (held_ >= 0) {
        ::close(held_);
        held_ = -1;
    }
    rfd_ = -1;
}

// Entry trace, connection and header fields of the three power requests.
int ExtClnt::startPowerRequest(const char* name, int msgtype, int frame, int cage)
{
    TRACE_TO(trace_, kClientUnit, name, "%s for frame %d, cage %d", name, frame, cage);
    if (!begin(hostname, msgtype))
        return QORD_SW_COMM_ERR;
    ext_msg.hw.loc.setFrame(frame);
    ext_msg.hw.loc.setCage(cage);
    return 0;
}

// Power on and off: the reply is the header and the daemon's 4-byte code.
CodeReply ExtClnt::switchPower(const char* name, int msgtype, int frame, int cage)
{
    CodeReply r;
    if (startPowerRequest(name, msgtype, frame, cage) != 0 ||
        !request(name, kTwoBlanks.write, kTwoBlanks.read, __LINE__) ||
        !readReturnCode(name, &r.code, __LINE__))
        return {QORD_SW_COMM_ERR, 0};
    return r;
}

CodeReply ExtClnt::powerOnSwitch(int frame, int cage)
{
    return switchPower("ExtClnt::powerOnSwitch", EXT_POWER_ON, frame, cage);
}

CodeReply ExtClnt::powerOffSwitch(int frame, int cage)
{
    return switchPower("ExtClnt::powerOffSwitch", EXT_POWER_OFF, frame, cage);
}

EnvironmentReply ExtClnt::powerEnvironment(int frame, int cage)
{
    static const char* const name = "ExtClnt::powerEnvironment";
    EnvironmentReply r;
    if (startPowerRequest(name, EXT_POWER_ENV, frame, cage) != 0 ||
        !request(name, kOneBlank.write, kOneBlank.read, __LINE__)) {
        r.rc = QORD_SW_COMM_ERR;
        return r;
    }
    if (ext_msg.hw.length == RETURN_CODE_SIZE && ext_msg.returncode == FRAME_OR_CAGE_INVALID) {
        r.invalidTarget = true;
        return r;
    }
    if (!readItem(name, "%s Failed during read the power environment buffer,  errno = %d", &r.env,
                  POWER_ENV_SIZE, __LINE__))
        r.rc = QORD_SW_COMM_ERR;
    return r;
}

int ExtClnt::diagTests(loc_id_t loc_id, int port, int msg_type, std::string hostName,
                       LookAhead* ahead)
{
    static const char* const name = "ExtClnt::diagTests";
    TRACE_TO(trace_, kClientUnit, name,
             "%s for frame %d, cage %d, chip %d, port %d, msg_type %d and host %s", name,
             loc_id.getFrame(), loc_id.getCage(), loc_id.getChip(), port, msg_type,
             hostName.c_str());
    if (!begin(hostName, msg_type, ahead))
        return QORD_SW_COMM_ERR;
    ext_msg.hw.user2 = static_cast<uint8_t>(port);
    ext_msg.hw.loc = loc_id;
    if (!request(name, kOneBlank.write, kOneBlank.read, __LINE__))
        return QORD_SW_COMM_ERR;
    int32_t returncode = 0;
    if (!readReturnCode(name, &returncode, __LINE__))
        return QORD_SW_COMM_ERR;
    return returncode;
}

CodeReply ExtClnt::qorExit()
{
    static const char* const name = "ExtClnt::qorExit";
    const CodeReply failed = {QORD_SW_COMM_ERR, 0};
    TRACE_TO(trace_, kClientUnit, name, "%s ", name);
    if (!begin(hostname, EXT_QOR_EXIT))
        return failed;
    if (writen(fd, &ext_msg, MSG_HEADER_SIZE) < 0) {
        TRACE_TO(trace_, kClientUnit, name, kTwoBlanks.write, name, errno);
        return failed;
    }
    // The daemon may exit before it answers: a reply that ends early is no failure here, and
    // what did not arrive reads as 0. Only a read error fails.
    if (readn(fd, &ext_msg, MSG_HEADER_SIZE) < 0) {
        TRACE_TO(trace_, kClientUnit, name, kTwoBlanks.read, name, errno);
        return failed;
    }
    CodeReply r;
    if (readn(fd, &r.code, sizeof r.code) < 0) {
        TRACE_TO(trace_, kClientUnit, name, kReadReturnCode, name, errno);
        return failed;
    }
    return r;
}

int ExtClnt::qorScript()
{
    static const char* const name = "ExtClnt::qorScript";
    TRACE_TO(trace_, kClientUnit, name, "%s ", name);
    if (!ask(name, hostname, QR_SYS_SCRIPT, kTwoBlanks, __LINE__))
        return QORD_SW_COMM_ERR;
    return 0;
}

int ExtClnt::qorInternal(loc_id_t loc_id, int port, int component_id, int read_write, int ep)
{
    static const char* const name = "ExtClnt::qorInternal";
    TRACE_TO(trace_, kClientUnit, name, "%s ", name);
    if (!begin(hostname, QR_INTERNAL))
        return QORD_SW_COMM_ERR;
    ext_msg.hw.loc = loc_id;
    ext_msg.hw.vport = static_cast<uint32_t>(ep);
    ext_msg.hw.id = static_cast<uint8_t>(component_id);
    ext_msg.hw.user1 = static_cast<uint8_t>(read_write);
    ext_msg.hw.user2 = static_cast<uint8_t>(port);
    if (!request(name, kTwoBlanks.write, kTwoBlanks.read, __LINE__))
        return QORD_SW_COMM_ERR;
    return 0;
}

LedReply ExtClnt::ledCommands(int msg_type, int frame, int cage, int ring, int state,
                              const char* location_code)
{
    static const char* const name = "ExtClnt::ledCommands";
    LedReply r;
    r.rc = QORD_SW_COMM_ERR;  // until the whole reply is in
    TRACE_TO(trace_, kClientUnit, name, "%s ", name);
    if (!begin(hostname, msg_type))
        return r;
    ext_msg.hw.loc.setFrame(frame);
    ext_msg.hw.loc.setCage(cage);
    switch (msg_type) {
    case DCA_ATTNSETSTATE:
        ext_msg.hw.user1 = static_cast<uint8_t>(state);
        break;
    case DCA_LEDLIST:
        ext_msg.hw.user2 = static_cast<uint8_t>(ring);
        break;
    case DCA_LEDSETSTATE:
        ext_msg.hw.user1 = static_cast<uint8_t>(state);
        [[fallthrough]];  // both identify-state requests carry the location code
    case DCA_LEDGETSTATE:
        ext_msg.hw.length = LOCATION_CODE_SIZE;
        std::memcpy(ext_msg.payload, location_code, LOCATION_CODE_SIZE);
        break;
    default:
        break;
    }
    if (!request(name, kTwoBlanks.write, kTwoBlanks.read, __LINE__))
        return r;

    if (!readReturnCode(name, &r.code, __LINE__))
        return r;
    if (r.code != 0) {
        r.rc = 0;
        return r;
    }
    if (!readItem(name, "%s Failed during read the status,  errno = %d", &r.status, LED_STATUS_SIZE,
                  __LINE__))
        return r;
    r.status = ntohl(r.status);
    char list[LOCATION_LIST_SIZE] = {};
    if (msg_type == DCA_LEDLIST) {
        if (!readItem(name, "%s Failed during read the location code list,  errno = %d", list,
                      sizeof list, __LINE__))
            return r;
        r.list.assign(list, strnlen(list, sizeof list));
    } else if (msg_type != DCA_ATTNSUPPORT && msg_type != DCA_LEDSUPPORT &&
               msg_type != DCA_ATTNLIST) {
        if (!readItem(name, "%s Failed during read the led state,  errno = %d", &r.state,
                      LED_STATE_SIZE, __LINE__))
            return r;
    }
    r.rc = 0;
    return r;
}

UcodeChangeReply ExtClnt::changeAdapterUcode(const char* fc, const char* timestamp,
                                             std::string hostName, LookAhead* ahead)
{
    static const char* const name = "ExtClnt::changeAdapterUcode";
    UcodeChangeReply r;
    r.rc = QORD_SW_COMM_ERR;  // until the whole reply is in
    TRACE_TO(trace_, kClientUnit, name, "%s ", name);
    if (!begin(hostName, EXT_CHANGE_UCODE, ahead))
        return r;

    r.image = std::string(kImageDir) + timestamp + ".ucode";
    tell("checking the microcode image %s", r.image.c_str());
    bool empty = false;
    if ((r.imageFault = imageFault(r.image, &empty)) != nullptr) {
        if (empty)
            TRACE_TO(trace_, kClientUnit, name, "%s: the ucode file with timestamp %s is empty",
                     name, timestamp);
        else
            TRACE_TO(trace_, kClientUnit, name,
                     "%s: the ucode file with timestamp %s is not exist ", name, timestamp);
        r.rc = UCODE_FILE_NOT_EXIST;
        return r;
    }

    size_t l1 = std::strlen(fc), l2 = std::strlen(timestamp);
    if (l1 + l2 + 2 > static_cast<size_t>(MAX_HW_PACKET_SIZE)) {
        // The front end refuses this before connecting; never write past the payload.
        setFailure(hostName, "change request longer than the payload area");
        return r;
    }
    unsigned char* p = ext_msg.payload;
    std::memcpy(p, fc, l1);
    p[l1] = '|';
    std::memcpy(p + l1 + 1, timestamp, l2);
    p[l1 + 1 + l2] = '|';
    ext_msg.hw.length = static_cast<uint16_t>(l1 + l2 + 2);
    TRACE_TO(trace_, kClientUnit, name, "%s: write %.*s to server", name,
             static_cast<int>(l1 + l2 + 2), reinterpret_cast<const char*>(ext_msg.payload));

    if (!request(name, kTwoBlanks.write, kTwoBlanks.read, __LINE__) ||
        !readReturnCode(name, &r.code, __LINE__))
        return r;
    r.rc = 0;
    return r;
}

TableReply<ucodeInfo> ExtClnt::dumpUcodeLevel()
{
    static const char* const name = "dumpUcodeLevel";
    TableReply<ucodeInfo> levels;
    TRACE_TO(trace_, kClientUnit, name, "%s ", name);
    if (!ask(name, hostname, EXT_LIST_UCODE, kTwoBlanks, __LINE__))
        return {QORD_SW_COMM_ERR, {}};
    if (ext_msg.hw.length == 0) {
        TRACE_TO(trace_, kClientUnit, name,
                 "%s: the list is empty for the adapter microcode for each CEC in the cluster "
                 "at the IPL ready state",
                 name);
        return levels;
    }
    ucodeInfo ucode_data;
    unsigned n = ext_msg.hw.length / UCODE_RECORD_SIZE;
    for (unsigned i = 0; i < n; ++i) {
        UcodeLevelRecord rec{};  // both parts dumped whole by readn, arrived or not
        if (!readItem(name, "%s Failed during read the data (frame+cage),  errno = %d", &rec,
                      offsetof(UcodeLevelRecord, timestamp), __LINE__) ||
            !readItem(name, "%s Failed during read the data (timestamp),  errno = %d",
                      rec.timestamp, UCODE_TIMESTAMP_SIZE, __LINE__))
            return {QORD_SW_COMM_ERR, {}};
        ucode_data.frame = rec.frame;
        ucode_data.cage = rec.cage;
        ucode_data.timestamp.assign(rec.timestamp, strnlen(rec.timestamp, UCODE_TIMESTAMP_SIZE));
        levels.records.push_back(ucode_data);
    }
    return levels;
}
