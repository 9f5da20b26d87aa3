// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_out.h"
#include "fatal_signals.h"
#include "process.h"
#include "report.h"

namespace {

// Everything the fatal signals' last step needs, made ready beforehand.
char tempPath[PATH_MAX];
char filePath[PATH_MAX];
const char* wholeEnding = nullptr;
size_t wholeLength = 0;
// The temporary file exists and is ours to put away; whoever clears this does so.
std::atomic<bool> pending{false};

std::string failure(int err)
{
    return std::string("kelvo: standard output: ") + filePath + ": " + std::strerror(err);
}

// Whether the output on descriptor 1 ends as a whole report does. Async-signal-safe: fstat,
// lseek, read (the offset is put back where it was).
bool outputIsWhole()
{
    struct stat st;
    char tail[16];
    if (wholeEnding == nullptr || wholeLength > sizeof tail || fstat(STDOUT_FILENO, &st) != 0 ||
        st.st_size < static_cast<off_t>(wholeLength))
        return false;
    off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0 || lseek(STDOUT_FILENO, st.st_size - static_cast<off_t>(wholeLength), SEEK_SET) < 0)
        return false;
    ssize_t n = read(STDOUT_FILENO, tail, wholeLength);
    bool whole =
        n == static_cast<ssize_t>(wholeLength) && std::memcmp(tail, wholeEnding, wholeLength) == 0;
    return lseek(STDOUT_FILENO, at, SEEK_SET) == at && whole;
}

// A fatal signal ends the run (the report has written what it writes on one): a whole report of
// the failure replaces FILE, anything else is removed. Async-signal-safe: fstat, lseek, read,
// fsync, rename, unlink.
void putAwayOnFatalSignal(int)
{
    if (!pending.exchange(false))
        return;
    int saved = errno;
    if (!(outputIsWhole() && fsync(STDOUT_FILENO) == 0 && rename(tempPath, filePath) == 0))
        unlink(tempPath);
    errno = saved;
}

// A report that had begun to go out starts again from nothing, so that a fatal signal's report
// replaces it whole. Async-signal-safe: ftruncate, lseek.
bool rewind()
{
    return pending.load() && ftruncate(STDOUT_FILENO, 0) == 0 &&
           lseek(STDOUT_FILENO, 0, SEEK_SET) == 0;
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

bool inGroup(gid_t gid)
{
    if (gid == getegid())
        return true;
    int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? n : 0);
    n = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid)
            return true;
    return false;
}

// FILE's owner and group stay its own: root replacing another user's file must not take it from
// them (nor leave them a file of root's whose mode they chose), and a group that an administrator
// gave FILE (a collector's, with a mode that lets only that group read) must not be lost. When
// they cannot be kept, FILE is left as it was. One exception: a user's own file of a group they
// are not in, which they could not have given it, takes their group, as any file they create.
int keepOwner(int fd, const struct stat& old)
{
    if (old.st_uid == geteuid() && old.st_gid == getegid())
        return 0;
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        return 0;
    int err = errno;
    if (old.st_uid == geteuid() && geteuid() != 0 && !inGroup(old.st_gid))
        return 0;
    return err;
}

bool cannotStart(int err)
{
    errLine(failure(err));
    return false;
}

}  // namespace

bool startOutputFile(const std::string& file, const char* failureEnding)
{
    static const char kSuffix[] = ".XXXXXX";
    if (file.size() + sizeof kSuffix > sizeof tempPath) {
        std::snprintf(filePath, sizeof filePath, "%.64s...", file.c_str());
        return cannotStart(ENAMETOOLONG);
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
        return cannotStart(errno);
    if (exists && !S_ISREG(st.st_mode)) {
        errLine(std::string("kelvo: standard output: ") + filePath + ": not a regular file");
        return false;
    }
    // The mode that a redirection would leave: FILE's own, or a new file's under the umask; never
    // a setuid, setgid or sticky bit, which nobody asked kelvo to give its output.
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = (exists ? st.st_mode : 0666 & ~mask) & 0777;

    fatal_signals::hold();  // no signal between the file's creation and its hand-over
    int fd = mkstemp(tempPath);
    if (fd < 0) {
        int err = errno;
        fatal_signals::release();
        return cannotStart(err);
    }
    pending.store(true);
    fatal_signals::setStep(fatal_signals::kOutputFile, putAwayOnFatalSignal);
    setOutputRewind(rewind);
    std::atexit(removeTemporary);
    int err = exists ? keepOwner(fd, st) : 0;
    if (err == 0 && (fchmod(fd, mode) != 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO))
        err = errno;
    if (err != 0) {
        removeTemporary();
        close(fd);
        fatal_signals::release();
        return cannotStart(err);
    }
    close(fd);
    fatal_signals::release();
    return true;
}

int finishOutputFile(int status, bool written)
{
    if (!pending.load())
        return status;
    bool replace = written && (status == 0 || wholeEnding != nullptr);
    // The new content reaches the disk before the rename, while a signal still finds the file
    // pending and puts it away itself.
    int err = replace && fsync(STDOUT_FILENO) != 0 ? errno : 0;
    fatal_signals::hold();  // the file is put away here or by a signal's last step, not both
    if (pending.exchange(false)) {
        if (replace && err == 0 && rename(tempPath, filePath) != 0)
            err = errno;
        if (!replace || err != 0)
            unlink(tempPath);
    }
    fatal_signals::release();
    if (!replace)
        return status;
    if (err != 0) {
        errLine(failure(err));
        return status == 0 ? kStatusOutputFailed : status;
    }
    syncDirectory();
    return status;
}
