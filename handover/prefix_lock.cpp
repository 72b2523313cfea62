/*
** The role's lock on a prefix. flock, on a lock file of each role's own: the lock belongs to the
** open file, not to the process's other descriptors of it, and to a file that nothing else
** writes; a lock on the state file would not do, since both sides rewrite it every turn and a
** peer may replace it, leaving the lock on a file no longer named. A second role's file lets
** the variator and the selector of one run hold their locks side by side.
*/
#include "prefix_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "descriptor.h"
#include "exchange_file.h"

static descriptor held;

std::string lock_path(const std::string &prefix, const char *role) {
    return prefix + role + ".lock";
}

bool lock_unsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

int lock_prefix(const std::string &prefix, const char *role) {
    held.reset();
    descriptor fd;
    const int error = open_exchange(lock_path(prefix, role).c_str(), O_RDONLY | O_CREAT, fd);
    if (error != 0)
        return error;
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    }
    held.reset(fd.release());
    return 0;
}

/* A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF", the device's major
   and minor numbers in hexadecimal, the inode in decimal. Waiting lockers' lines ("1: -> ...")
   hold nothing. */
static bool holds(const char *line, unsigned major_number, unsigned minor_number,
                  unsigned long long inode) {
    char type[16], arrow[4];
    unsigned major_read = 0, minor_read = 0;
    unsigned long long inode_read = 0;
    if (std::sscanf(line, "%*d: %3s", arrow) == 1 && std::strcmp(arrow, "->") == 0)
        return false;
    if (std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%llu", type, &major_read, &minor_read,
                    &inode_read) != 4)
        return false;
    return std::strcmp(type, "FLOCK") == 0 && major_read == major_number &&
           minor_read == minor_number && inode_read == inode;
}

int lock_held(const std::string &prefix, const char *role) {
    struct stat info;
    if (stat(lock_path(prefix, role).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    std::FILE *locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr)
        return -1;
    char line[256];
    int held_now = 0;
    while (held_now == 0 && std::fgets(line, sizeof line, locks) != nullptr)
        held_now = holds(line, major(info.st_dev), minor(info.st_dev), info.st_ino) ? 1 : 0;
    std::fclose(locks);
    return held_now;
}
