/*
** Opening and writing the files the two programs exchange (the state file, the population and
** identity files, the lock files), shared by the variator and the selector.
**
** A name is opened only as what it must be: a symbolic link at it is not followed (a dangling
** one would have its target created somewhere else), a FIFO does not block the open (one
** without a writer or reader would hang the program, silently), and whatever is opened must
** be a regular file. Such a name is refused with exchange_refused, which callers report.
**
** A file is rewritten in place: the new bytes at offset 0 through a descriptor, and the length
** set to theirs. Opening with truncation instead frees the file's blocks on every write, and a
** file system mounted with "discard" makes that wait for the device. A file that shrinks still
** frees the blocks past its new end; nothing that keeps the bytes exact avoids that.
**
** A file that shrinks is cut to its new length first and then written; one that grows is
** written and so lengthened. A reader that meets the write half done sees the head of the old
** content or of the new one, never the new head before the old tail: the "0" that marks a
** population file taken, written over the file's first byte before the cut, would make
** "20\n..." read as "00\n...", whose first number is 0, before the mark is whole.
*/
#pragma once

#include <cstddef>
#include <string>

#include "descriptor.h"

/* The error of a name that is a symbolic link, a FIFO, a device or a directory. */
constexpr int exchange_refused = -1;

/*
** Opens path with flags (O_RDONLY, or O_WRONLY | O_CREAT for a file written) into fd: 0, an
** errno value, or exchange_refused. With size, the file's length goes there.
*/
int open_exchange(const char *path, int flags, descriptor &fd, long long *size = nullptr);

/* What an error of these functions means, for a message. */
std::string exchange_error_text(int error);

/* The n bytes at offset 0 of an open file of length old_size, and its length n: 0 or errno. */
int write_in_place(int fd, long long old_size, const char *data, std::size_t n);

/* Closes what fd holds; 0 or the error number of the close. */
int close_exchange(descriptor &fd);

/*
** A whole exchange file written in place. *opened tells whether the failure (if any) came after
** the open, that is, whether it was a write that failed.
*/
int write_exchange_file(const char *path, const char *data, std::size_t n, bool *opened = nullptr);

/*
** The state file. A state of the same length as the one it replaces (or written into an empty
** or new file) is one write in place: a reader sees the old bytes or the new ones, never a mix,
** since the length stays and only one or two bytes change. A state of another length is written
** whole to aside and renamed over the file: written in place, "11" would read "01" (state 1) for
** a moment, and "9" growing to "10" would read "1" to a reader that took the old length. After
** the rename a reader opens either the old file or the new one, each whole.
*/
int write_state_file(const char *path, const char *aside, const char *data, std::size_t n,
                     bool *opened = nullptr);
