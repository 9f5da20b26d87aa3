// SPDX-License-Identifier: Apache-2.0
// The connection routine, in a unit of its own so that the fuzz build can link a stand-in that
// hands the client a prepared reply stream instead of a socket.
#define EXT_TRACE_FILE "qord/qor_ext/ext_connect"  // its records name this unit

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli_out.h"
#include "client_options.h"
#include "ext_clnt.h"
#include "ext_trace.h"

int ExtClnt::connectToServer(std::string _hostname)
{
    static const char* const name = "ExtClnt::connectToServer";
    hostname = _hostname;
    TRACEF(name, "EXTClnt connect to server with hostname %s", hostname.c_str());
    verboseLine("connecting to qord at %s:%d", hostname.c_str(), clientOptions.port);

    // Every exchange of the previous connection is complete: keeping it open would only use up
    // descriptors, one per console of a long list.
    if (held_ >= 0) {
        ::close(held_);
        held_ = -1;
    }
    rfd_ = -1;  // nothing read ahead belongs to the new connection, whatever its number
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        TRACEF(name, "%s Failed during socket(), errno = %d", name, errno);
        fail("socket", errno);
        return QORD_SW_COMM_ERR;
    }
    fd = held_ = s;
    // The look-up and the connect may wait: nothing printed or traced is held back meanwhile.
    // (After socket(), so that the first socket still takes the lowest free descriptor and the
    // trace file the next.)
    beforeNetworkWait();

    struct hostent rh;
    char aux_data[4096];
    int herr = 0;
    host_ptr = nullptr;
    int r = gethostbyname_r(hostname.c_str(), &rh, aux_data, sizeof aux_data, &host_ptr, &herr);
    if (r != 0 || host_ptr == nullptr || host_ptr->h_addr_list[0] == nullptr) {
        TRACEF(name, "%s Failed during gethostbyname_r, errno = %d", name, errno);
        setFailure(hostname, "host name lookup failed");
        host_ptr = nullptr;
        return QORD_SW_COMM_ERR;
    }

    std::memset(&connect_address, 0, sizeof connect_address);
    connect_address.sin_family = AF_INET;
    size_t alen =
        std::min(sizeof connect_address.sin_addr, static_cast<size_t>(host_ptr->h_length));
    std::memcpy(&connect_address.sin_addr, host_ptr->h_addr_list[0], alen);
    connect_address.sin_port = htons(static_cast<uint16_t>(clientOptions.port));
    host_ptr = nullptr;  // it pointed into this routine's own buffers

    // A console whose SYNs are dropped would hold a blocking connect for minutes. The send
    // time-out bounds it by the receive time-out; a connect that runs out of it fails with
    // EINPROGRESS over TCP, or EAGAIN over a local stream socket, and both mean it timed out.
    // (A non-blocking connect and poll would do the same over TCP, but not over every socket
    // type that can stand in for it.) The receive time-out itself needs no socket option: readn
    // never blocks in a read, it waits in poll for at most what is left of the item's time.
    struct timeval tv = {clientOptions.timeoutSec, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        TRACEF(name, "%s Failed during setsockopt(), errno = %d", name, errno);
        fail("setsockopt", errno);
        return QORD_SW_COMM_ERR;
    }
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&connect_address),
                  sizeof connect_address) != 0) {
        int err = errno;
        if (err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK)
            err = ETIMEDOUT;
        TRACEF(name, "%s Failed during connect(), errno = %d", name, err);
        fail("connect", err);
        return QORD_SW_COMM_ERR;
    }
    TRACEF(name, "%s:SUCCESS with fd = %d", name, fd);
    verboseLine("connected to qord at %s:%d (%s)", hostname.c_str(), clientOptions.port,
                inet_ntoa(connect_address.sin_addr));
    return 0;
}
