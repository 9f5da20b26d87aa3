// SPDX-License-Identifier: Apache-2.0
/* Test-only: a name server that never answers. The host names and dotted IPv4 addresses listed in
 * HANG_LOOKUP (separated by commas) are looked up for ever; every other look-up goes on to the
 * next resolver in line (nss_wrapper's). Preloaded into the client ahead of the wrappers. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int listed(const char* what)
{
    const char* list = getenv("HANG_LOOKUP");
    size_t n = strlen(what);
    while (list && *list) {
        const char* end = strchr(list, ',');
        size_t len = end ? (size_t)(end - list) : strlen(list);
        if (len == n && strncmp(list, what, n) == 0)
            return 1;
        list = end ? end + 1 : NULL;
    }
    return 0;
}

static void hang(void)
{
    for (;;)
        pause();
}

typedef int (*ByName)(const char*, struct hostent*, char*, size_t, struct hostent**, int*);
typedef int (*ByAddr)(const void*, socklen_t, int, struct hostent*, char*, size_t, struct hostent**,
                      int*);

int gethostbyname_r(const char* name, struct hostent* ret, char* buf, size_t buflen,
                    struct hostent** result, int* h_errnop)
{
    if (listed(name))
        hang();
    ByName next = (ByName)dlsym(RTLD_NEXT, "gethostbyname_r");
    return next(name, ret, buf, buflen, result, h_errnop);
}

int gethostbyaddr_r(const void* addr, socklen_t len, int type, struct hostent* ret, char* buf,
                    size_t buflen, struct hostent** result, int* h_errnop)
{
    char dotted[INET_ADDRSTRLEN] = "";
    if (type == AF_INET && len == 4)
        inet_ntop(AF_INET, addr, dotted, sizeof dotted);
    if (dotted[0] && listed(dotted))
        hang();
    ByAddr next = (ByAddr)dlsym(RTLD_NEXT, "gethostbyaddr_r");
    return next(addr, len, type, ret, buf, buflen, result, h_errnop);
}
