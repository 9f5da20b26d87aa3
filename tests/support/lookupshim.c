// SPDX-License-Identifier: Apache-2.0
/* Test-only: a name server that never answers, or answers late. The host names and dotted IPv4
 * addresses listed in HANG_LOOKUP (separated by commas) are looked up for ever; those listed in
 * LATE_LOOKUP as NAME@MILLISECONDS are answered (by the next resolver) that late. Every other
 * look-up goes on to the next resolver in line (nss_wrapper's). Preloaded into the client ahead
 * of the wrappers.
 *
 * Calls go on to the next resolver one at a time: nss_wrapper answers the first look-ups of a
 * process wrongly ("not found") when several threads make them at once, as a listing asked with
 * --jobs does. A real resolver has no such fault, and kelvo's output must not depend on it here.
 *
 * Like a real resolver library with a destructor of its own, this one must not be torn down
 * under a look-up still in progress: if the process's end runs its destructor while a late
 * look-up is running, it says so on standard error and the process ends with status 70. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Whether what is in the list of the variable var: 1, and *ms its delay (after '@'), if so. */
static int inList(const char* var, const char* what, long* ms)
{
    const char* list = getenv(var);
    size_t n = strlen(what);
    while (list && *list) {
        const char* end = strchr(list, ',');
        size_t len = end ? (size_t)(end - list) : strlen(list);
        const char* at = memchr(list, '@', len);
        size_t name = at ? (size_t)(at - list) : len;
        if (name == n && strncmp(list, what, n) == 0) {
            if (ms)
                *ms = at ? atol(at + 1) : 0;
            return 1;
        }
        list = end ? end + 1 : NULL;
    }
    return 0;
}

static void hang(void)
{
    for (;;)
        pause();
}

static atomic_int lateRunning;
static pthread_mutex_t oneAtATime = PTHREAD_MUTEX_INITIALIZER;

/* Holds up the look-up of what when it is listed: for ever, or for its delay. */
static void delay(const char* what)
{
    long ms = 0;
    if (inList("HANG_LOOKUP", what, NULL))
        hang();
    if (!inList("LATE_LOOKUP", what, &ms))
        return;
    atomic_fetch_add(&lateRunning, 1);
    struct timespec t = {ms / 1000, ms % 1000 * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static void lateDone(const char* what)
{
    if (inList("LATE_LOOKUP", what, NULL))
        atomic_fetch_sub(&lateRunning, 1);
}

__attribute__((destructor)) static void tornDown(void)
{
    static const char msg[] = "lookupshim: torn down under a look-up still running\n";
    if (atomic_load(&lateRunning) > 0) {
        if (write(2, msg, sizeof msg - 1) < 0) {
            /* the status tells it too */
        }
        _exit(70);
    }
}

typedef int (*ByName)(const char*, struct hostent*, char*, size_t, struct hostent**, int*);
typedef int (*ByAddr)(const void*, socklen_t, int, struct hostent*, char*, size_t, struct hostent**,
                      int*);

int gethostbyname_r(const char* name, struct hostent* ret, char* buf, size_t buflen,
                    struct hostent** result, int* h_errnop)
{
    delay(name);
    ByName next = (ByName)dlsym(RTLD_NEXT, "gethostbyname_r");
    pthread_mutex_lock(&oneAtATime);
    int rc = next(name, ret, buf, buflen, result, h_errnop);
    pthread_mutex_unlock(&oneAtATime);
    lateDone(name);
    return rc;
}

int gethostbyaddr_r(const void* addr, socklen_t len, int type, struct hostent* ret, char* buf,
                    size_t buflen, struct hostent** result, int* h_errnop)
{
    char dotted[INET_ADDRSTRLEN] = "";
    if (type == AF_INET && len == 4)
        inet_ntop(AF_INET, addr, dotted, sizeof dotted);
    delay(dotted);
    ByAddr next = (ByAddr)dlsym(RTLD_NEXT, "gethostbyaddr_r");
    pthread_mutex_lock(&oneAtATime);
    int rc = next(addr, len, type, ret, buf, buflen, result, h_errnop);
    pthread_mutex_unlock(&oneAtATime);
    lateDone(dotted);
    return rc;
}
