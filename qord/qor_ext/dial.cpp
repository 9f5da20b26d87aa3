// SPDX-License-Identifier: Apache-2.0
#include "dial.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

int dialSocket()
{
    return ::socket(AF_INET, SOCK_STREAM, 0);
}

namespace {

// Why a forward look-up found nothing. A resolver that fails without an h_errno of its own (a
// name that no source knows) still means the name is unknown.
std::string lookupReason(int herr)
{
    return herr != 0 ? hstrerror(herr) : "Unknown host";
}

}  // namespace

DialResult dialConnect(int fd, const std::string& host, int port, int timeoutSec)
{
    DialResult r;
    std::memset(&r.addr, 0, sizeof r.addr);
    struct hostent rh;
    struct hostent* found = nullptr;
    char aux_data[4096];
    int herr = 0;
    int rc = gethostbyname_r(host.c_str(), &rh, aux_data, sizeof aux_data, &found, &herr);
    if (rc != 0 || found == nullptr || found->h_addr_list[0] == nullptr) {
        r.err = errno;
        r.step = DialStep::lookup;
        r.why = lookupReason(herr);
        return r;
    }
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    size_t alen = std::min(sizeof sa.sin_addr, static_cast<size_t>(found->h_length));
    std::memcpy(&sa.sin_addr, found->h_addr_list[0], alen);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    r.addr = sa.sin_addr;

    // A console whose SYNs are dropped would hold a blocking connect for minutes. The send
    // time-out bounds it by the receive time-out; a connect that runs out of it fails with
    // EINPROGRESS over TCP, or EAGAIN over a local stream socket, and both mean it timed out.
    // (A non-blocking connect and poll would do the same over TCP, but not over every socket
    // type that can stand in for it.) The receive time-out itself needs no socket option: readn
    // never blocks in a read, it waits in poll for at most what is left of the item's time.
    struct timeval tv = {timeoutSec, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        r.err = errno;
        r.step = DialStep::setsockopt;
        return r;
    }
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        r.err = errno;
        if (r.err == EINPROGRESS || r.err == EAGAIN || r.err == EWOULDBLOCK)
            r.err = ETIMEDOUT;
        r.step = DialStep::connect;
    }
    return r;
}
