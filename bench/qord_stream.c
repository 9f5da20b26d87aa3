// SPDX-License-Identifier: Apache-2.0
/* A stand-in daemon for the benchmark: it streams prepared replies as fast as loopback takes them.
 *
 *   qord-stream [-n CONSOLES] [-p PORT] [-l LINKS]
 *
 * Listens on PORT (default 9293) of 127.0.0.1 up to 127.0.0.CONSOLES (default 1) on the real
 * loopback interface. Every accepted connection is one exchange: read the 70-byte request header
 * and its hw.length payload bytes, send the reply prepared for its message type in one write,
 * close. Prints "ready" on standard output once every address is bound; if one cannot be bound it
 * says which and exits with status 2. Runs until SIGINT or SIGTERM.
 *
 * Prepared replies (every reply header: start token, opcode 1, state reply, client fd -1,
 * return code 0, hw.start HS_BOP, hw.msgtype of the request, hw.length as below):
 *
 *   228, 229 power on/off      length 0, then the return code 0 (4 bytes)
 *   225 link table             length 65535, then 65535 link records of 28 bytes (1.8 MB); or,
 *                              with -l, one of the tables that are the hardest to draw:
 *     devices       65535 links, each joining two devices that no other link reaches
 *     cages         65535 links, each joining two cages that no other link reaches (131070)
 *     frames        65535 links across all 4096 frames, no two joining the same two frames;
 *                   every third with error bits, every seventh of another status
 *     statuses      the same links, each with error bits and a status of its own
 *     device-bound  150 links between 100 devices, 16 to a cage in one frame: a chain through
 *                   them and links from its first third to its last, each with error bits
 *     cage-bound    180 links: 3 on each of 60 pairs of 40 cages of one frame, chained so
 *     frame-bound   120 links: 2 on each of 60 pairs of 40 frames, chained so, in 2 cages each
 *   224 device table           length 65535, then 65535 device records of 20 bytes
 *   226 network table          length 65520, then 2730 network records of 24 bytes: networks
 *                              0 to 1364 with plane 0, then the same networks with plane 1, so
 *                              that every line of the grouping walks the whole rest of the list
 *   231 console list           length 12 * CONSOLES: consoles 127.0.0.1, 127.0.0.2, ...
 *   241 package version        length 0, then a 30-byte version text
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

enum { HEADER = 70, MAX_CONSOLES = 250 };
enum { LINK_RECORDS = 65535, DEVICE_RECORDS = 65535, NETWORKS = 1365 };

struct reply {
    int msgtype;
    unsigned char* bytes;
    size_t size;
};

static struct reply replies[8];
static int port = 9293;
static int nreplies;
static volatile sig_atomic_t stopping;

static void on_signal(int sig)
{
    (void)sig;
    stopping = 1;
}

static void put16(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

static uint32_t loc(unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage,
                    unsigned chip)
{
    return (network & 7u) << 29 | (plane & 1u) << 28 | (type & 15u) << 24 | (frame & 0xfffu) << 12 |
           (cage & 0xffu) << 4 | (chip & 15u);
}

/* A reply of `length` in the header and `body` bytes after it; returns the body. */
static unsigned char* add_reply(int msgtype, unsigned length, size_t body)
{
    struct reply* r = &replies[nreplies++];
    r->msgtype = msgtype;
    r->size = HEADER + body;
    r->bytes = calloc(1, r->size);
    if (!r->bytes) {
        perror("qord-stream: calloc");
        exit(2);
    }
    unsigned char* h = r->bytes;
    put32(h + 0, 0x12345678u);
    put16(h + 4, 1);            /* msgopcode */
    put16(h + 6, 2);            /* msgstate: reply */
    put32(h + 16, 0xffffffffu); /* clientfd -1 */
    put32(h + 40, 0xababababu); /* hw.start */
    put16(h + 46, length);
    h[66] = (unsigned char)msgtype;
    return h + HEADER;
}

static unsigned char* put_link(unsigned char* p, uint32_t near, uint32_t port_, uint32_t far,
                               uint32_t status, uint32_t errbits)
{
    put32(p + 0, near);
    put32(p + 4, port_);
    put32(p + 8, far);
    put32(p + 12, port_ + 1);
    put32(p + 20, status);
    put32(p + 24, errbits);
    return p + 28;
}

/* The I-th of N pairs of M nodes: a chain through the nodes, then pairs from the first third to
 * the last third, none twice. */
static void chord(uint32_t i, uint32_t m, uint32_t* a, uint32_t* b)
{
    uint32_t third = m / 3, j = i - (m - 1);
    if (i < m - 1) {
        *a = i;
        *b = i + 1;
        return;
    }
    *a = j % third;
    *b = m - 1 - (j / third + j * 7) % third;
}

/* The link table: the benchmark's own (shape NULL), or one of the tables hardest to draw. */
static int prepare_links(const char* shape)
{
    static const struct {
        const char* name;
        uint32_t links;
    } shapes[] = {{"devices", LINK_RECORDS},  {"cages", LINK_RECORDS}, {"frames", LINK_RECORDS},
                  {"statuses", LINK_RECORDS}, {"device-bound", 150},   {"cage-bound", 180},
                  {"frame-bound", 120}};
    uint32_t n = LINK_RECORDS;
    int s = -1;
    for (int k = 0; shape && k < (int)(sizeof shapes / sizeof shapes[0]); ++k)
        if (strcmp(shape, shapes[k].name) == 0) {
            s = k;
            n = shapes[k].links;
        }
    if (shape && s < 0)
        return -1;
    unsigned char* p = add_reply(225, n, (size_t)n * 28);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a, b, f = i % 4096, g = (f + 1 + i / 4096) % 4096;
        switch (s) {
        case -1:
            put32(p + 0, loc(0, 0, 0, 1 + (i >> 11), (i >> 7) & 15, (i >> 3) & 15));
            put32(p + 4, i & 7);
            put32(p + 8, loc(0, 0, 0, 33 + (i >> 11), ((i >> 7) + 3) & 15, (i >> 3) & 15));
            put32(p + 12, (i + 4) & 7);
            p[16] = (unsigned char)(i & 3);
            put32(p + 20, i % 3);
            put32(p + 24, i % 5 ? (i * 2654435761u) >> 20 : 0);
            p += 28;
            break;
        case 0: /* devices 2i and 2i+1: chip, then cage, then frame */
            p = put_link(p, loc(0, 0, 0, i >> 11, (i >> 3) & 255, (2 * i) & 15), i,
                         loc(0, 0, 0, i >> 11, (i >> 3) & 255, (2 * i + 1) & 15), 1, 0);
            break;
        case 1: /* cages 2i and 2i+1 */
            p = put_link(p, loc(0, 0, 0, i >> 7, (2 * i) & 255, 0), i,
                         loc(0, 0, 0, i >> 7, (2 * i + 1) & 255, 0), 1, i % 5 ? 0 : 4);
            break;
        case 2:
            p = put_link(p, loc(0, 0, 0, f, (i * 7) & 255, i & 15), i,
                         loc(0, 0, 0, g, (i * 11) & 255, i & 15), i % 7 ? 1 : 2,
                         i % 3 ? 0 : 0x10u + i);
            break;
        case 3:
            p = put_link(p, loc(0, 0, 0, f, (i * 7) & 255, i & 15), i,
                         loc(0, 0, 0, g, (i * 11) & 255, i & 15), i, 0x10u + i);
            break;
        case 4: /* device d: chip d % 16 of cage d / 16 of frame 1 */
            chord(i, 100, &a, &b);
            p = put_link(p, loc(0, 0, 0, 1, a / 16, a % 16), i, loc(0, 0, 0, 1, b / 16, b % 16), 1,
                         0x80000000u + i);
            break;
        case 5:
            chord(i / 3, 40, &a, &b);
            p = put_link(p, loc(0, 0, 0, 1, a, i % 3), i, loc(0, 0, 0, 1, b, i % 3), 1 + i % 2, i);
            break;
        case 6:
            chord(i / 2, 40, &a, &b);
            p = put_link(p, loc(0, 0, 0, a, i % 2, 0), i, loc(0, 0, 0, b, i % 2, 1), 1 + i % 2, i);
            break;
        }
    }
    return 0;
}

static void prepare(unsigned consoles)
{
    add_reply(228, 0, 4);
    add_reply(229, 0, 4);

    unsigned char* p = add_reply(224, DEVICE_RECORDS, (size_t)DEVICE_RECORDS * 20);
    for (uint32_t i = 0; i < DEVICE_RECORDS; ++i, p += 20) {
        put32(p + 0, loc(i & 7, (i >> 3) & 1, (i >> 4) & 7, 1 + (i >> 11), (i >> 7) & 15, i & 15));
        put32(p + 4, 0x10000u + i * 40503u);
        put32(p + 8, i % 4);
        put32(p + 12, i % 7 ? 0 : i);
        put32(p + 16, (i >> 3) & 1);
    }

    p = add_reply(226, 2 * NETWORKS * 24, (size_t)2 * NETWORKS * 24);
    for (uint32_t i = 0; i < 2 * NETWORKS; ++i, p += 24) {
        put32(p + 0, i % NETWORKS);
        put32(p + 4, 2);
        put32(p + 8, i / NETWORKS);
        put32(p + 12, 4 + i % 5);
        put32(p + 16, 8 + i % 9);
        put32(p + 20, 16 + i % 33);
    }

    p = add_reply(231, consoles * 12, (size_t)consoles * 12);
    for (uint32_t i = 0; i < consoles; ++i, p += 12) {
        put32(p + 0, 0x7f000001u + i);
        put32(p + 4, 1765000000u + i);
        put32(p + 8, i * 7919u % 1000000u);
    }

    p = add_reply(241, 0, 30);
    memcpy(p, "qord-2.4.1-3.x86_64\n", 20);
}

static const struct reply* find_reply(int msgtype)
{
    for (int i = 0; i < nreplies; ++i)
        if (replies[i].msgtype == msgtype)
            return &replies[i];
    return NULL;
}

static int read_full(int fd, unsigned char* buf, size_t n)
{
    while (n > 0) {
        ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        buf += r;
        n -= (size_t)r;
    }
    return 0;
}

static void write_full(int fd, const unsigned char* buf, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, buf, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        buf += w;
        n -= (size_t)w;
    }
}

static void serve(int fd)
{
    unsigned char req[HEADER + 4096];
    if (read_full(fd, req, HEADER) != 0)
        return;
    size_t payload = (size_t)req[46] | (size_t)req[47] << 8;
    if (payload > 4096 || read_full(fd, req + HEADER, payload) != 0)
        return;
    const struct reply* r = find_reply(req[66]);
    if (r)
        write_full(fd, r->bytes, r->size);
}

static int listen_on(unsigned host)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(0x7f000000u + host);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    /* SO_REUSEADDR only lets us bind beside connections of an earlier run in TIME_WAIT; a live
     * listener on the port still makes bind fail. */
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 64) != 0) {
        fprintf(stderr, "qord-stream: cannot listen on 127.0.0.%u:%d: %s\n", host, port,
                strerror(errno));
        exit(2);
    }
    return s;
}

int main(int argc, char** argv)
{
    unsigned consoles = 1;
    const char* links = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "n:p:l:")) != -1) {
        if (opt == 'l') {
            links = optarg;
            continue;
        }
        if ((opt != 'n' && opt != 'p') ||
            (opt == 'n' && ((consoles = (unsigned)atoi(optarg)) < 1 || consoles > MAX_CONSOLES)) ||
            (opt == 'p' && ((port = atoi(optarg)) < 1 || port > 65535))) {
            fprintf(stderr,
                    "usage: qord-stream [-n CONSOLES (1 to %d)] [-p PORT] [-l devices|cages|"
                    "frames|statuses|device-bound|cage-bound|frame-bound]\n",
                    MAX_CONSOLES);
            return 2;
        }
    }
    if (prepare_links(links) != 0) {
        fprintf(stderr, "qord-stream: no link table named %s\n", links);
        return 2;
    }
    prepare(consoles);

    struct pollfd fds[MAX_CONSOLES];
    for (unsigned i = 0; i < consoles; ++i) {
        fds[i].fd = listen_on(i + 1);
        fds[i].events = POLLIN;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);
    printf("ready\n");
    fflush(stdout);

    while (!stopping) {
        if (poll(fds, consoles, -1) < 0)
            continue;
        for (unsigned i = 0; i < consoles; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            int c = accept4(fds[i].fd, NULL, NULL, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            /* A client that never sends its request must not stall the others for good. */
            struct timeval tv = {5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            serve(c);
            close(c);
        }
    }
    return 0;
}
