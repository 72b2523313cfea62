"""The files shared with the variator: the state file, the population files it
writes (ini, var) and the identity files the selector writes (sel, arc)."""

import errno
import math
import os
import stat
from typing import List, NamedTuple, Optional, Sequence

from .errors import SelectorError, quoted, quoted_path
from .text import INT32_MAX, parse_double, parse_int, split_words, write_failure

# Why a name is refused: a symbolic link at it is not followed (a dangling one
# would have its target created elsewhere), a FIFO does not block the open (one
# without a peer would hang the selector, silently), and only a regular file is
# taken.
REFUSED = "not a regular file (a symbolic link, a FIFO or a device is refused)"


class Refused(SelectorError):
    """An exchange file's name holds something other than a regular file."""


def open_exchange(path: str, flags: int) -> int:
    """A descriptor of the exchange file or lock file at path, opened with flags
    (os.O_RDONLY, or os.O_WRONLY | os.O_CREAT for a file written). OSError when
    it cannot be opened; with the strerror REFUSED when its name holds no
    regular file."""
    try:
        fd = os.open(path, flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o644)
    except OSError as e:
        # ELOOP: a symbolic link; ENXIO: a FIFO without a reader, opened for writing.
        if e.errno in (errno.ELOOP, errno.ENXIO):
            raise OSError(e.errno, REFUSED) from None
        raise
    try:
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except OSError:
        os.close(fd)
        raise
    if not regular:
        os.close(fd)
        raise OSError(errno.EINVAL, REFUSED)
    return fd


def _open_or_refuse(path: str, flags: int, doing: str) -> int:
    try:
        return open_exchange(path, flags)
    except OSError as e:
        if e.strerror == REFUSED:
            raise Refused("refusing %s: %s" % (quoted_path(path), REFUSED)) from None
        raise SelectorError("cannot open %s for %s" % (quoted_path(path), doing)) from None


def read_exchange(path: str) -> bytes:
    fd = _open_or_refuse(path, os.O_RDONLY, "reading")
    try:
        chunks: List[bytes] = []
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
    except OSError:
        raise SelectorError("cannot read " + quoted_path(path)) from None
    finally:
        os.close(fd)


def _write_in_place(fd: int, data: bytes) -> None:
    """The bytes at offset 0, and the file's length set to theirs: opening with
    truncation would free the file's blocks on every write, and a file system
    mounted with "discard" makes that wait for the device. A file that shrinks
    is cut first: the "0" that marks a population file taken, written over the
    first byte before the cut, would make "20\n..." read as "00\n...", whose
    first number is 0, before the mark is whole."""
    if os.fstat(fd).st_size > len(data):
        os.ftruncate(fd, len(data))
    done = 0
    while done < len(data):
        put = os.pwrite(fd, data[done:], done)
        if put == 0:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        done += put


def _write_opened(path: str, fd: int, data: bytes) -> None:
    try:
        try:
            _write_in_place(fd, data)
        finally:
            os.close(fd)
    except OSError as e:
        raise write_failure(path, e) from None


def write_exchange(path: str, content: str) -> None:
    """A whole exchange file, rewritten in place."""
    fd = _open_or_refuse(path, os.O_WRONLY | os.O_CREAT, "writing")
    _write_opened(path, fd, content.encode("ascii"))


class Individual(NamedTuple):
    """An individual as the selector knows it: its identity and its objective
    vector (f1, f2), both minimised. The bit strings stay with the variator."""

    id: int
    objectives: tuple[float, float]


def read_state(path: str) -> int:
    """The state as the first integer of the file, or -1 while the file is
    missing, empty or being rewritten; Refused when its name holds no regular
    file."""
    try:
        words = split_words(read_exchange(path))
    except Refused:
        raise
    except SelectorError:
        return -1
    state = parse_int(words[0]) if words else None
    return -1 if state is None else state


def write_state(path: str, state: int) -> None:
    """A state of the length the file holds (or into an empty or new file) is one
    write in place: a reader sees the old bytes or the new ones. One of another
    length is written whole to path + ".selector" and renamed over the file:
    written in place, "11" would read "01" (state 1) for a moment, and "9"
    growing to "10" would read "1" to a reader that took the old length."""
    text = str(state)
    # Looked up by name: opening the file for writing only to find that it must be
    # replaced would end the variator's wait with nothing new in it.
    try:
        info = os.lstat(path)
        in_place = not stat.S_ISREG(info.st_mode) or info.st_size in (0, len(text))
    except OSError:
        in_place = True
    if in_place:
        write_exchange(path, text)
        return
    aside = path + ".selector"
    write_exchange(aside, text)
    try:
        os.rename(aside, path)
    except OSError as e:
        os.unlink(aside)
        raise write_failure(path, e) from None


def _bad_population(path: str, what: str) -> SelectorError:
    return SelectorError("population file " + quoted_path(path) + ": " + what)


def read_population(path: str, count: int) -> list[Individual]:
    """A population file of exactly count individuals with two objectives each:
    "T", then count records "id f1 f2", then "END", where T = 3 * count. The
    layout of lines and blanks is free; whatever follows END is not read."""
    words = split_words(read_exchange(path))
    head = parse_int(words[0]) if words else None
    if head is None:
        raise _bad_population(path, "no count of numbers at its head")
    if head != 3 * count:
        raise _bad_population(
            path, "head %d, expected %d for %d individuals" % (head, 3 * count, count)
        )
    end_at = 1 + 3 * count
    if len(words) <= end_at or words[end_at] != b"END":
        raise _bad_population(path, "no END after %d records" % count)
    records = _plain_records(words, end_at)
    if records is None:
        return _records_word_by_word(path, words, end_at)
    return records


# The bytes of plain words. An identity of digits only and at most ten of them is a word
# int() reads as parse_int does, and a maximum bounds them all. A word of these bytes that
# float() takes is one that parse_double's pattern takes (neither "nan", "inf" nor "1_0" can be
# spelt with them), of the same value; parse_double refuses it only when it is not finite or
# when it underflows to a zero that its digits do not say, so only the zeros are read again.
_DIGITS = b"0123456789"
_REAL_BYTES = b"0123456789+-.eE"
_IDENTITY_DIGITS = 10


def _plain_records(words: list[bytes], end_at: int) -> Optional[list[Individual]]:
    """The records of a file whose every word is plain, read a column at a time with
    no work in Python per word; None when any word wants the word-by-word reader, to
    be refused or read with care."""
    ids, reals = words[1:end_at:3], words[2:end_at:3] + words[3:end_at:3]
    if (
        not ids
        or max(map(len, ids)) > _IDENTITY_DIGITS
        or b"".join(ids).translate(None, _DIGITS)
        or b"".join(reals).translate(None, _REAL_BYTES)
    ):
        return None
    try:
        values = list(map(float, reals))
    except ValueError:
        return None
    identities = list(map(int, ids))
    if (
        max(identities) > INT32_MAX
        or len(set(identities)) != len(identities)
        or not all(map(math.isfinite, values))
        or not _zeros_said(reals, values)
    ):
        return None
    count = len(ids)
    return list(map(Individual, identities, zip(values[:count], values[count:])))


def _zeros_said(words: list[bytes], values: list[float]) -> bool:
    """Whether every word read as zero says zero, and is no underflow like 1e-400."""
    at = -1
    for _ in range(values.count(0.0)):
        at = values.index(0.0, at + 1)
        if parse_double(words[at]) is None:
            return False
    return True


def _records_word_by_word(path: str, words: list[bytes], end_at: int) -> list[Individual]:
    """The records checked one word at a time: the first bad one is refused."""
    read: list[Individual] = []
    seen: set[int] = set()
    for at in range(1, end_at, 3):
        ident = parse_int(words[at])
        f1 = parse_double(words[at + 1])
        f2 = parse_double(words[at + 2])
        if ident is None or f1 is None or f2 is None:
            record = b" ".join(words[at : at + 3])
            raise _bad_population(path, "bad record " + quoted(record))
        if ident < 0 or ident in seen:
            raise _bad_population(path, "identity %d is negative or listed twice" % ident)
        seen.add(ident)
        read.append(Individual(ident, (f1, f2)))
    return read


def write_identities(path: str, ids: Sequence[int]) -> None:
    """A count, the identities, and "END": the layout of the sel and arc files."""
    write_exchange(path, "%d\n" % len(ids) + "".join("%d\n" % i for i in ids) + "END")


def mark_taken(path: str) -> None:
    """Marks a population file as taken, so that the variator may write the next one."""
    write_exchange(path, "0")
