/*
** One process per role (variator, selector) on a prefix. Each holds an exclusive advisory lock
** (flock) on the file prefix + role + ".lock" for the rest of its life; the kernel lets it go
** when the process ends, however it ends, so a lock is never left stale. The lock file is
** created empty and never removed: removing it could let two processes lock two different
** files of one name.
*/
#pragma once

#include <string>

std::string lock_path(const std::string &prefix, const char *role);

/*
** Takes the role's lock on the prefix, letting go of any this process held before. 0 when
** held; EWOULDBLOCK when another process holds it; another error number when the lock file
** cannot be opened or locked, exchange_refused when its name holds no regular file.
*/
int lock_prefix(const std::string &prefix, const char *role);

/*
** An error of lock_prefix that means the file system has no locks (some network file systems):
** the program then goes on unguarded, saying so, instead of refusing to run there at all.
*/
bool lock_unsupported(int error);

/*
** Whether a process holds the role's lock on the prefix, looked up in the kernel's list of
** locks (/proc/locks) without taking it: a probe that took the lock, even for a moment, could
** make a variator starting at that moment refuse to run. 1 when held, 0 when the lock file
** exists and no process holds it (its run has ended), -1 when that cannot be told (no lock
** file, no list of locks).
*/
int lock_held(const std::string &prefix, const char *role);
