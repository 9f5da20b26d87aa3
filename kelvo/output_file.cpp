// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_out.h"
#include "process.h"
#include "traceit.h"

namespace {

// Everything the fatal signals' last step needs, made ready beforehand.
char tempPath[PATH_MAX];
char filePath[PATH_MAX];
const char* wholeEnding = nullptr;
size_t wholeLength = 0;
// The temporary file exists and is ours to put away; whoever clears this does so.
std::atomic<bool> pending{false};

void blockEndingSignals(sigset_t* before)
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, before);
}

std::string failure(int err)
{
    return std::string("kelvo: standard output: ") + filePath + ": " + std::strerror(err);
}

// Whether the output on descriptor 1 ends as a whole report does. Async-signal-safe.
bool outputIsWhole()
{
    struct stat st;
    char tail[16];
    if (wholeEnding == nullptr || wholeLength > sizeof tail || fstat(STDOUT_FILENO, &st) != 0 ||
        st.st_size < static_cast<off_t>(wholeLength))
        return false;
    ssize_t n =
        pread(STDOUT_FILENO, tail, wholeLength, st.st_size - static_cast<off_t>(wholeLength));
    return n == static_cast<ssize_t>(wholeLength) &&
           std::memcmp(tail, wholeEnding, wholeLength) == 0;
}

// A fatal signal ends the run (the report has written what it writes on one): a whole report of
// the failure replaces FILE, anything else is removed. Async-signal-safe: fstat, pread, fsync,
// rename, unlink.
void onFatalSignal(int)
{
    if (!pending.exchange(false))
        return;
    int saved = errno;
    if (!(outputIsWhole() && fsync(STDOUT_FILENO) == 0 && rename(tempPath, filePath) == 0))
        unlink(tempPath);
    errno = saved;
}

// A safety net for an exit that did not pass finishOutputFile.
void removeTemporary()
{
    if (pending.exchange(false))
        unlink(tempPath);
}

// The new content is on disk before the rename; the rename itself, once the directory is.
void syncDirectory()
{
    std::string dir(filePath);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

[[noreturn]] void cannotStart(int err)
{
    errLine(failure(err));
    std::exit(kStatusOutputFailed);
}

}  // namespace

void startOutputFile(const std::string& file, const char* failureEnding)
{
    static const char kSuffix[] = ".XXXXXX";
    if (file.size() + sizeof kSuffix > sizeof tempPath) {
        std::snprintf(filePath, sizeof filePath, "%.64s...", file.c_str());
        cannotStart(ENAMETOOLONG);
    }
    std::memcpy(filePath, file.c_str(), file.size() + 1);
    std::memcpy(tempPath, file.c_str(), file.size());
    std::memcpy(tempPath + file.size(), kSuffix, sizeof kSuffix);
    wholeEnding = failureEnding;
    wholeLength = failureEnding ? std::strlen(failureEnding) : 0;

    // FILE is replaced, never written through: a device, a FIFO, a directory or a symbolic link
    // (another user's, planted for root) is refused rather than replaced by a regular file.
    struct stat st;
    bool exists = lstat(filePath, &st) == 0;
    if (!exists && errno != ENOENT)
        cannotStart(errno);
    if (exists && !S_ISREG(st.st_mode)) {
        errLine(std::string("kelvo: standard output: ") + filePath + ": not a regular file");
        std::exit(kStatusOutputFailed);
    }
    // The mode that a redirection would leave: FILE's own, or a new file's under the umask.
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = exists ? st.st_mode & 07777 : 0666 & ~mask;

    sigset_t before;
    blockEndingSignals(&before);  // no signal between the file's creation and its hand-over
    int fd = mkstemp(tempPath);
    if (fd < 0)
        cannotStart(errno);
    pending.store(true);
    Traceit::beforeDying(onFatalSignal);
    std::atexit(removeTemporary);
    if (fchmod(fd, mode) != 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) {
        int err = errno;
        removeTemporary();
        cannotStart(err);
    }
    close(fd);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int finishOutputFile(int status, bool written)
{
    if (!pending.load())
        return status;
    blockEndingSignals(nullptr);  // the process ends next, with its status
    pending.store(false);
    if (!written || (status != 0 && wholeEnding == nullptr)) {
        unlink(tempPath);
        return status;
    }
    if (fsync(STDOUT_FILENO) != 0 || rename(tempPath, filePath) != 0) {
        int err = errno;
        unlink(tempPath);
        errLine(failure(err));
        return status == 0 ? kStatusOutputFailed : status;
    }
    syncDirectory();
    return status;
}
