/*
** The role's lock on a prefix. flock, on a lock file of each role's own: the lock belongs to the
** open file, not to the process's other descriptors of it, and to a file that nothing else
** writes; a lock on the state file would not do, since both sides rewrite it every turn and a
** peer may replace it, leaving the lock on a file no longer named. A second role's file lets
** the variator and the selector of one run hold their locks side by side.
*/
#include "prefix_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "descriptor.h"

static descriptor held;

std::string lock_path(const std::string &prefix, const char *role) {
    return prefix + role + ".lock";
}

bool lock_unsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

int lock_prefix(const std::string &prefix, const char *role) {
    held.reset();
    descriptor fd(open(lock_path(prefix, role).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return errno;
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    }
    held.reset(fd.release());
    return 0;
}
