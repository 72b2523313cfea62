"""The wait for the variator's turn: it ends as soon as the state file has been
written whole (closed after writing, or renamed into place), and after the
polling interval at the latest. It is the variator's own wake, through Linux
inotify by ctypes: one watch on the state file itself, so that the peer's
writes of the other files leave the waiting side asleep, and one on its
directory for the name created or renamed into place, since a watch on a file
follows its inode and a peer that replaces the file would leave it on the old
one. Where inotify cannot be had (another system, the limit of instances or
watches reached), and when VARIATOR_WAIT=sleep asks for it, a wait is a plain
sleep of the whole interval; the fall-back is said once on standard error.

The selector's side also holds its lock here: one selector per prefix."""

import ctypes
import ctypes.util
import errno
import fcntl
import os
import select
import struct
import sys
import time
from typing import Optional

from .errors import quoted_path
from .exchange import open_exchange

IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_Q_OVERFLOW = 0x00004000
IN_IGNORED = 0x00008000
IN_ONLYDIR = 0x01000000

_EVENT = struct.Struct("iIII")
_fallback_said = False


def _libc() -> Optional[ctypes.CDLL]:
    if not sys.platform.startswith("linux"):
        return None
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
        libc.inotify_init1.argtypes = [ctypes.c_int]
        libc.inotify_add_watch.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]
        return libc
    except (OSError, AttributeError):
        return None


def _fall_back(program: str, reason: str) -> None:
    global _fallback_said
    if _fallback_said:
        return
    _fallback_said = True
    print(
        "%s: no wake on the state file (%s): each wait sleeps its whole polling interval"
        % (program, reason),
        file=sys.stderr,
    )


class StateWatch:
    """Watches prefix + suffix from its making on; make it before the first read
    of the state file, so that a write landing between a read and the wait
    after it ends that wait at once."""

    def __init__(self, program: str, prefix: str, suffix: str) -> None:
        self.program = program
        self.fd = -1
        self.file_watch = -1
        self.dir_watch = -1
        if os.environ.get("VARIATOR_WAIT") == "sleep":
            return
        libc = _libc()
        if libc is None:
            _fall_back(program, "this system has no inotify")
            return
        self.libc = libc
        self.path = os.fsencode(prefix + suffix)
        head, _, tail = prefix.rpartition("/")
        self.dir = os.fsencode(head if head else ("/" if prefix.startswith("/") else "."))
        self.name = os.fsencode(tail + suffix)
        fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if fd < 0:
            self._fall_back_on(ctypes.get_errno())
            return
        self.fd = fd
        self.poller = select.poll()
        self.poller.register(fd, select.POLLIN)
        self.dir_watch = self._add(self.dir, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR)
        if self.dir_watch >= 0:
            self._watch_file()

    def _add(self, path: bytes, mask: int) -> int:
        wd = self.libc.inotify_add_watch(self.fd, path, mask)
        if wd < 0:
            self._fall_back_on(ctypes.get_errno())
        return wd

    def _watch_file(self) -> bool:
        """A missing state file is no failure: the directory's watch sees it appear."""
        wd = self.libc.inotify_add_watch(self.fd, self.path, IN_CLOSE_WRITE)
        error = ctypes.get_errno()
        if wd < 0 and error != errno.ENOENT:
            self._fall_back_on(error)
            return False
        self.file_watch = wd
        return True

    def _fall_back_on(self, error: int) -> None:
        reason = "inotify: " + os.strerror(error)
        if error == errno.EMFILE:
            reason += "; see fs.inotify.max_user_instances"
        elif error == errno.ENOSPC:
            reason += "; see fs.inotify.max_user_watches"
        self.close()
        _fall_back(self.program, reason)

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
        self.fd = self.file_watch = self.dir_watch = -1

    def active(self) -> bool:
        return self.fd >= 0

    def _take_events(self) -> bool:
        """Reads every event queued; True when one of them ends the wait."""
        woken = False
        while self.fd >= 0:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return woken
            except InterruptedError:
                continue
            at = 0
            while at < len(data):
                wd, mask, _, size = _EVENT.unpack_from(data, at)
                name = data[at + _EVENT.size : at + _EVENT.size + size].rstrip(b"\0")
                at += _EVENT.size + size
                if mask & IN_Q_OVERFLOW:
                    # Events were lost: the file may have been replaced unseen.
                    if not self._watch_file():
                        return True
                    woken = True
                elif wd == self.file_watch:
                    if mask & IN_IGNORED:
                        self.file_watch = -1
                    elif mask & IN_CLOSE_WRITE:
                        woken = True
                elif (
                    wd == self.dir_watch and mask & (IN_CREATE | IN_MOVED_TO) and name == self.name
                ):
                    if not self._watch_file():
                        return True
                    woken = True
        return woken

    def wait(self, seconds: float) -> bool:
        """Waits at most seconds. True when a change ended it."""
        deadline = time.monotonic() + seconds
        while self.fd >= 0:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            try:
                ready = self.poller.poll(left * 1000.0)
            except OSError as e:
                self._fall_back_on(e.errno)
                break
            if not ready:
                return False
            if self._take_events():
                return True
        left = deadline - time.monotonic()
        if left > 0:
            time.sleep(left)
        return False


def lock_path(prefix: str, role: str) -> str:
    return prefix + role + ".lock"


def lock_prefix(prefix: str, role: str) -> Optional[int]:
    """The role's exclusive lock on the prefix (flock on prefix + role + ".lock",
    the file the C++ programs lock too): the descriptor that holds it, to close
    at the end; None when another process holds it. OSError when the lock file
    cannot be opened, or its name holds no regular file."""
    path = lock_path(prefix, role)
    fd = open_exchange(path, os.O_RDONLY | os.O_CREAT)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return None
    except OSError as e:
        # A file system without locks (some network ones): go on unguarded, saying so.
        if e.errno not in (errno.ENOLCK, errno.EOPNOTSUPP):
            os.close(fd)
            raise
        print(
            "%s: no lock on %s (%s): a second %s on the prefix would not be stopped"
            % (role, quoted_path(path), e.strerror, role),
            file=sys.stderr,
        )
    return fd


def lock_held(prefix: str, role: str) -> Optional[bool]:
    """Whether a process holds the role's lock on the prefix, looked up in the
    kernel's list of locks (/proc/locks) without taking it: a probe that took
    the lock, even for a moment, could make a variator starting at that moment
    refuse to run. False when the lock file exists and no process holds it (its
    run has ended), None when that cannot be told (no lock file, no list)."""
    try:
        info = os.stat(lock_path(prefix, role))
        with open("/proc/locks", "rb") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    # "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF", the device's numbers in
    # hexadecimal; a waiting locker's line ("1: -> FLOCK ...") holds nothing.
    device = b"%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    for line in lines:
        fields = line.split()
        if len(fields) >= 6 and fields[1] == b"FLOCK" and fields[5] == device:
            return True
    return False
