// SPDX-License-Identifier: Apache-2.0
// Client of the daemon's external interface.
#ifndef QOR_EXT_EXT_CLNT_H
#define QOR_EXT_EXT_CLNT_H

#include <netdb.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "client_options.h"
#include "dial.h"
#include "ext_trace.h"
#include "locid.h"
#include "msg.h"
#include "qord_defaults.h"
#include "reply_layouts.h"

// One method is one exchange: connect, fill the header, write, read the reply, return what the
// daemon said. Its rc is 0, QORD_SW_COMM_ERR on any connection, write or read failure (then
// lastFailure() says which), or the command's own status. A method never prints and never ends
// the process: the front end presents what it returns.

// A table or list, once the whole of it has arrived (rc DB_EMPTY or DB_NOT_READY: none).
template <class Rec> struct TableReply {
    int rc = 0;
    std::vector<Rec> records;
};

// A daemon's 4-byte code: power on and off, qor -k, the microcode change.
struct CodeReply {
    int rc = 0;
    int32_t code = 0;
};

// The power environment, or the daemon's word that the frame or cage is invalid.
struct EnvironmentReply {
    int rc = 0;
    bool invalidTarget = false;  // answered FRAME_OR_CAGE_INVALID, without a buffer
    PowerEnvBuffer env{};
};

// An indicator request: the daemon's code and, after a code of 0, the status word with the
// location code list (GetIdentifyList) or the state byte (the set and get state requests).
struct LedReply {
    int rc = 0;
    int32_t code = 0;
    uint32_t status = 0;
    std::string list;
    uint8_t state = 255;
};

// The microcode change: the image checked, why it cannot be used (rc UCODE_FILE_NOT_EXIST), and
// the daemon's code.
struct UcodeChangeReply {
    int rc = 0;
    std::string image;
    const char* imageFault = nullptr;
    int32_t code = 0;
};

// Failure texts of a request's write and of its reply header's read; some methods put one
// blank before "errno", some two.
struct IoTexts {
    const char* write;
    const char* read;
};

// A request method that connects to a console by name takes the look-ups of the listing that
// asks it (ahead; null: none): the console's address, found with its name, is then taken instead
// of a look-up of its own.
class ExtClnt {
public:
    // Its trace records go to trace: the process's, or a trace of the thread that uses it (a
    // worker that asks consoles beside the main thread).
    explicit ExtClnt(Traceit& trace = ExtTR_clnt);
    ~ExtClnt();

    int connectToServer(std::string _hostname, LookAhead* ahead);
    TableReply<LinkRecord> dumpLinkTable();
    TableReply<DeviceRecord> dumpDeviceTable();
    TableReply<NetworkRecord> dumpNetworkTable();
    TableReply<HsRegisterItem> dumpListVRX();
    // The version text of the daemon at hostName into version (the listing reports it).
    int printRPMversion(std::string hostName, char (&version)[VERSION_TEXT_SIZE], LookAhead* ahead);
    CodeReply powerOnSwitch(int frame, int cage);
    CodeReply powerOffSwitch(int frame, int cage);
    EnvironmentReply powerEnvironment(int frame, int cage);
    // The daemon's answer to the test (its code), or QORD_SW_COMM_ERR.
    int diagTests(loc_id_t loc_id, int port, int msg_type, std::string hostName, LookAhead* ahead);
    CodeReply qorExit();
    int qorScript();
    int qorInternal(loc_id_t loc_id, int port, int component_id, int read_write, int ep);
    LedReply ledCommands(int msg_type, int frame, int cage, int ring, int state,
                         const char* location_code);
    UcodeChangeReply changeAdapterUcode(const char* fc, const char* timestamp, std::string hostName,
                                        LookAhead* ahead);
    TableReply<ucodeInfo> dumpUcodeLevel();
    int readn(int fd, void* vptr, int n);
    // Closes the connection that the client holds, if any; the next request opens its own.
    void closeConnection();
    int writen(int fd, const void* vptr, int n);

    // What made the last exchange fail, for the user's error line: "connect: Connection
    // refused", "reply ended after 10 of 70 bytes", ... Empty when nothing failed.
    const std::string& lastFailure() const { return failure_; }
    // The daemon host that the last failure concerned.
    const std::string& failureHost() const { return failureHost_; }
    void setFailure(const std::string& host, const std::string& what);
    void clearFailure()
    {
        failure_.clear();
        failureHost_.clear();
    }

    // The daemon host that requests without a host of their own go to: localhost at first, then
    // the host of the last connection.
    const std::string& currentHost() const { return hostname; }
    // Starts from another daemon host than localhost (--host).
    void setCurrentHost(const std::string& host) { hostname = host; }
    // The port, time-out and hooks of every connection from now on.
    void setOptions(const ClientOptions& o) { options_ = o; }
    const ClientOptions& options() const { return options_; }
    // Takes other's options and frame: a client that carries on from where other stands, as the
    // next request of other would.
    void follow(const ExtClnt& other)
    {
        setOptions(other.options_);
        ext_msg = other.ext_msg;
    }
    // Whether the run's deadline (--deadline) has passed.
    bool deadlinePassed() const;
    // How long a look-up or connect starting now may wait: the time-out, within the deadline.
    DialLimits limits() const;
    // Where its look-ups run, its own: a listing whose consoles it asks makes its LookAhead with
    // it.
    Resolver& resolver() { return resolver_; }
    // Writes out what the front end printed (its hook, when the options have one) and what the
    // client traced so far: before every wait on the network.
    void beforeWait() const { beforeNetworkWait(trace_, options_.flushOutput); }

    static const int port_number = kQordPort;

private:
    struct TableSpec {
        const char* name;
        const char* entryFmt;
        int msgtype;
        const char* emptyFmt;
        bool lengthIsBytes;        // the network reply counts bytes, the others records
        bool readnTracesFailures;  // the link table leaves its read failures to readn's trace
    };
    template <class Rec> TableReply<Rec> dumpTable(const TableSpec& t);
    int startPowerRequest(const char* name, int msgtype, int frame, int cage);
    CodeReply switchPower(const char* name, int msgtype, int frame, int cage);
    // --verbose: one line that tells a step, through the front end's hook. errno is kept.
    void tell(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    bool begin(const std::string& host, int msgtype, LookAhead* ahead = nullptr);
    // begin() and request() of a request without payload.
    bool ask(const char* name, const std::string& host, int msgtype, const IoTexts& texts,
             unsigned line, LookAhead* ahead = nullptr);
    // The exchange steps below trace their failures at `line`, the line of the method's call,
    // so that a record points at the request that failed.
    bool request(const char* name, const char* writeFmt, const char* readFmt, unsigned line);
    bool readReturnCode(const char* name, int32_t* rc, unsigned line);
    bool readItem(const char* name, const char* failFmt, void* buf, int n, unsigned line);
    bool interrupted(const char* name, const char* againFmt, const char* failFmt, const char* what,
                     unsigned line);
    ssize_t refill(int fd);
    void fail(const char* what, int err);
    std::string timeoutText() const;

    // The client's one frame: each request is built in it and each reply header read into it,
    // so that it keeps the last reply's header fields from one request to the next.
    XFER_MSG ext_msg;
    loc_id_t loc_id;
    int fd;
    struct hostent* host_ptr;
    struct sockaddr_in connect_address;
    std::string hostname;
    std::string failure_;
    std::string failureHost_;
    ClientOptions options_;
    Traceit& trace_;
    Resolver resolver_;

    // The socket that connectToServer opened last, closed when it opens the next; -1 if none.
    int held_ = -1;
    // Reply bytes received ahead of readn's callers: [rpos_, rend_) of rbuf_, from the
    // connection rfd_. One connection carries one exchange, so they are never another
    // exchange's bytes.
    static const size_t kReadAhead = 64 * 1024;
    std::unique_ptr<char[]> rbuf_;
    size_t rpos_ = 0;
    size_t rend_ = 0;
    int rfd_ = -1;
    bool replyStarted_ = false;  // something of rfd_'s reply has arrived (or can be read)
    // When the reply of the exchange on the connection must have arrived whole (monotonicMs()).
    long long exchangeEnd_ = 0;
};

#endif
