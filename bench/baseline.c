// SPDX-License-Identifier: Apache-2.0
/* The benchmark's baseline: the least a program must do to make kelvo's exchanges and print
 * kelvo's lines. It sends the same request header, reads the reply with large reads and prints
 * with one buffered stdio stream; it keeps no record list, writes no trace and never retries.
 *
 *   kelvo-baseline pwr FRAME CAGE     power on, as kelvo pwr -S 1 -f FRAME -c CAGE
 *   kelvo-baseline dump -l|-d|-n|-H   as kelvo dump -l|-d|-n|-H
 *
 * Exit status as kelvo's: 0, 50 on a connection or read failure, 52 not ready, 56 empty.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

enum { HEADER = 70, PORT = 9293, COMM_ERR = 50, NOT_READY = 52, EMPTY = 56 };

/* Buffered reading of one connection's reply. */
struct reader {
    int fd;
    size_t pos, end;
    unsigned char buf[64 * 1024];
};

static struct reader rd;
static char outbuf[64 * 1024];

static void fail(const char* what)
{
    fflush(stdout);
    fprintf(stderr, "kelvo-baseline: %s: %s\n", what, errno ? strerror(errno) : "reply ended");
    exit(COMM_ERR);
}

static uint32_t get32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The next n bytes of the reply (n at most the buffer), or NULL if it ended before them. */
static const unsigned char* need(size_t n)
{
    if (rd.end - rd.pos < n) {
        memmove(rd.buf, rd.buf + rd.pos, rd.end - rd.pos);
        rd.end -= rd.pos;
        rd.pos = 0;
    }
    while (rd.end - rd.pos < n) {
        ssize_t r = read(rd.fd, rd.buf + rd.end, sizeof rd.buf - rd.end);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = 0;
            return NULL;
        }
        rd.end += (size_t)r;
    }
    const unsigned char* p = rd.buf + rd.pos;
    rd.pos += n;
    return p;
}

/* Connects to the daemon on host, sends a request header and reads the reply header; returns
 * the reply's hw.length. */
static unsigned exchange(const char* host, int msgtype, uint32_t loc)
{
    struct hostent he, *h = NULL;
    char aux[4096];
    int herr = 0;
    if (gethostbyname_r(host, &he, aux, sizeof aux, &h, &herr) != 0 || !h)
        fail("host name lookup");
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(PORT);
    memcpy(&a.sin_addr, h->h_addr_list[0], sizeof a.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval tv = {60, 0};
    if (fd < 0 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        fail("connect");

    unsigned char req[HEADER] = {0};
    const uint32_t start_token = 0x12345678u, hs_bop = 0xababababu;
    const int32_t no_fd = -1;
    const uint16_t opcode = 1;
    memcpy(req + 0, &start_token, 4);
    memcpy(req + 4, &opcode, 2);
    memcpy(req + 16, &no_fd, 4);
    memcpy(req + 40, &hs_bop, 4);
    memcpy(req + 58, &loc, 4);
    req[66] = (unsigned char)msgtype;
    if (send(fd, req, sizeof req, MSG_NOSIGNAL) != (ssize_t)sizeof req)
        fail("write");

    rd.fd = fd;
    rd.pos = rd.end = 0;
    const unsigned char* reply = need(HEADER);
    if (!reply)
        fail("read");
    return (unsigned)reply[46] | (unsigned)reply[47] << 8;
}

static unsigned bits(uint32_t loc, unsigned shift, uint32_t mask)
{
    return (loc >> shift) & mask;
}
#define FRAME(l) bits(l, 12, 0xfff)
#define CAGE(l) bits(l, 4, 0xff)
#define CHIP(l) bits(l, 0, 0xf)

/* The table reply's record count after the not-ready and empty answers; exits on those. */
static unsigned table(int msgtype)
{
    unsigned length = exchange("localhost", msgtype, 0);
    if (length == 4) {
        if (!need(4))
            fail("read");
        exit(NOT_READY);
    }
    if (length == 0)
        exit(EMPTY);
    return length;
}

static void links(void)
{
    unsigned n = table(225);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char* r = need(28);
        if (!r)
            fail("read");
        uint32_t near = get32(r), far = get32(r + 8);
        printf("%u %u %u %u %u %u %u %u %u %u 0x%x\n", FRAME(near), CAGE(near), CHIP(near),
               get32(r + 4), r[16], get32(r + 12), CHIP(far), FRAME(far), CAGE(far), get32(r + 20),
               get32(r + 24));
    }
}

static void devices(void)
{
    unsigned n = table(224);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char* r = need(20);
        if (!r)
            fail("read");
        uint32_t id = get32(r);
        unsigned network = bits(id, 29, 7);
        printf("%u %u %s%u 0x%x %u %u %u 0x%x\n", FRAME(id), CAGE(id),
               bits(id, 24, 0xf) == 1 ? "SMA " : "SW_CHIP ", CHIP(id), get32(r + 4), network,
               network == 0 ? get32(r + 16) : bits(id, 28, 1), get32(r + 8), get32(r + 12));
    }
}

struct netrec {
    uint32_t f[6];  /* network, planes, plane, ISBs, NSBs, end points */
    unsigned order; /* arrival */
};

static int by_network(const void* a, const void* b)
{
    const struct netrec *x = a, *y = b;
    if (x->f[0] != y->f[0])
        return x->f[0] < y->f[0] ? -1 : 1;
    return x->order < y->order ? -1 : 1;
}

static int by_first(const void* a, const void* b)
{
    const struct netrec *x = *(struct netrec*const*)a, *y = *(struct netrec*const*)b;
    return x->order < y->order ? -1 : 1;
}

/* One line per network in the order of its first entry: sort by network to gather each group,
 * then print the groups in the order of their first entries. */
static void networks(void)
{
    unsigned n = table(226) / 24;
    struct netrec* recs = calloc(n + 1, sizeof *recs);
    struct netrec** firsts = calloc(n + 1, sizeof *firsts);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char* r = need(24);
        if (!r)
            fail("read");
        for (int k = 0; k < 6; ++k)
            recs[i].f[k] = get32(r + 4 * k);
        recs[i].order = i;
    }
    qsort(recs, n, sizeof *recs, by_network);
    unsigned groups = 0;
    for (unsigned i = 0; i < n; ++i)
        if (i == 0 || recs[i].f[0] != recs[i - 1].f[0])
            firsts[groups++] = &recs[i];
    qsort(firsts, groups, sizeof *firsts, by_first);
    for (unsigned g = 0; g < groups; ++g) {
        const struct netrec* e = firsts[g];
        printf("%u %u %u %u %u %u ", e->f[0], e->f[1], e->f[2], e->f[3], e->f[4], e->f[5]);
        for (++e; e < recs + n && e->f[0] == firsts[g]->f[0]; ++e)
            printf("%u %u %u %u ", e->f[2], e->f[3], e->f[4], e->f[5]);
        printf("\n");
    }
    free(firsts);
    free(recs);
}

static void consoles(void)
{
    unsigned length = exchange("localhost", 231, 0);
    if (length == 0)
        exit(EMPTY);
    unsigned n = length / 12;
    unsigned char* list = malloc(n * 12 + 1);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char* r = need(12);
        if (!r)
            fail("read");
        memcpy(list + 12 * i, r, 12);
    }
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char* c = list + 12 * i;
        printf("%u %d %d ", get32(c), (int32_t)get32(c + 4), (int32_t)get32(c + 8));
        uint32_t addr = htonl(get32(c));
        struct hostent* h = gethostbyaddr(&addr, sizeof addr, AF_INET);
        if (!h)
            continue;
        exchange(h->h_name, 241, 0);
        const unsigned char* text = need(30);
        if (text)
            fwrite(text, 1, strnlen((const char*)text, 30), stdout);
    }
    free(list);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    if (argc == 4 && strcmp(argv[1], "pwr") == 0) {
        uint32_t frame = (uint32_t)atoi(argv[2]) & 0xfff, cage = (uint32_t)atoi(argv[3]) & 0xff;
        uint32_t loc = frame << 12 | cage << 4;
        exchange("localhost", 228, loc);
        const unsigned char* rc = need(4);
        if (!rc)
            fail("read");
        printf("%d", (int32_t)get32(rc));
    } else if (argc == 3 && strcmp(argv[1], "dump") == 0 && strcmp(argv[2], "-l") == 0) {
        links();
    } else if (argc == 3 && strcmp(argv[1], "dump") == 0 && strcmp(argv[2], "-d") == 0) {
        devices();
    } else if (argc == 3 && strcmp(argv[1], "dump") == 0 && strcmp(argv[2], "-n") == 0) {
        networks();
    } else if (argc == 3 && strcmp(argv[1], "dump") == 0 && strcmp(argv[2], "-H") == 0) {
        consoles();
    } else {
        fprintf(stderr, "usage: kelvo-baseline pwr FRAME CAGE | dump -l|-d|-n|-H\n");
        return 1;
    }
    return 0;
}
