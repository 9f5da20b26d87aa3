// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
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

// A safety net for an exit that did not pass finishOutputFile.
void removeTemporary()
{
    if (pending.exchange(false))
        unlink(tempPath);
}

// FILE's directory ("." for a bare name) and base name.
std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new content is on disk before the rename; the rename itself, once the directory is.
void syncDirectory()
{
    int fd = open(directoryOf(filePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new temporary file, locked for as long as the run holds it, so that another run never takes
// it for a stale one. A run cleaning up may have opened it between its creation and the lock and
// removed it: a new file is made then. Where the file system has no locks, nothing is locked and
// nothing is taken for stale. The descriptor, or -1 (errno).
int makeTemporary(struct stat* made)
{
    const size_t x = std::strlen(tempPath) - 6;
    for (int tries = 0; tries < 100; ++tries) {
        std::memcpy(tempPath + x, "XXXXXX", 6);
        int fd = mkstemp(tempPath);
        if (fd < 0)
            return -1;
        struct stat named;
        bool lockedOut = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!lockedOut && fstat(fd, made) == 0 && lstat(tempPath, &named) == 0 &&
            sameFile(*made, named))
            return fd;
        close(fd);  // the name is another run's to remove, or gone already
    }
    errno = EEXIST;
    return -1;
}

// A name that mkstemp makes from FILE's: its base name, a dot and six letters or digits.
bool isTemporaryName(const char* name, const std::string& base)
{
    if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.')
        return false;
    const char* p = name + base.size() + 1;
    size_t n = 0;
    for (; p[n] != '\0'; ++n)
        if (!((p[n] >= 'a' && p[n] <= 'z') || (p[n] >= 'A' && p[n] <= 'Z') ||
              (p[n] >= '0' && p[n] <= '9')))
            return false;
    return n == 6;
}

bool olderThan(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Removes one stale temporary file if it is one: a regular file of this user, not a symbolic
// link, last written before this run made its own, and not locked by a run still writing it.
void removeIfStale(int dir, const char* name, const struct stat& own)
{
    struct stat st, opened;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || !olderThan(st.st_mtim, own.st_mtim) || sameFile(st, own))
        return;
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Removed under the lock, and only while the name is still the file that was locked.
    if (fstat(fd, &opened) == 0 && sameFile(opened, st) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, st))
        unlinkat(dir, name, 0);
    close(fd);
}

// A run killed by SIGKILL leaves its temporary file behind; the next run with the same FILE
// removes it. Anything it cannot read or remove stays, silently: this is housekeeping, not the
// run's work.
void removeStaleTemporaries(const struct stat& own)
{
    DIR* d = opendir(directoryOf(filePath).c_str());
    if (d == nullptr)
        return;
    const std::string base = baseNameOf(filePath);
    while (struct dirent* e = readdir(d))
        if (isTemporaryName(e->d_name, base))
            removeIfStale(dirfd(d), e->d_name, own);
    closedir(d);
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
    struct stat own;
    int fd = makeTemporary(&own);
    if (fd < 0) {
        int err = errno;
        fatal_signals::release();
        return cannotStart(err);
    }
    pending.store(true);
    fatal_signals::setStep(fatal_signals::kOutputFile, putAwayOnFatalSignal);
    std::atexit(removeTemporary);
    // The mode first, while the file is still this user's: once it is another's, changing its
    // mode would take CAP_FOWNER too, which a sandbox that grants CAP_CHOWN alone lacks.
    int err = fchmod(fd, mode) != 0 ? errno : exists ? keepOwner(fd, st) : 0;
    if (err == 0 && dup2(fd, STDOUT_FILENO) != STDOUT_FILENO)
        err = errno;
    if (err != 0) {
        removeTemporary();
        close(fd);
        fatal_signals::release();
        return cannotStart(err);
    }
    close(fd);
    fatal_signals::release();
    removeStaleTemporaries(own);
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

bool rewindOutputFile()
{
    // ftruncate and lseek only: async-signal-safe
    return pending.load() && ftruncate(STDOUT_FILENO, 0) == 0 &&
           lseek(STDOUT_FILENO, 0, SEEK_SET) == 0;
}
