/*
** Opening and rewriting the exchange files in place; see exchange_file.h for why.
*/
#include "exchange_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// On success fd holds the open file for the caller. A refused name leaves fd empty, while a failed
// fstat leaves it open for the descriptor's destructor to close.
int open_exchange(const char *path, int flags, descriptor &fd, long long *size) {
    fd.reset(open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        /* ELOOP: a symbolic link; ENXIO: a FIFO without a reader, opened for writing. */
        const int error = errno;
        return error == ELOOP || error == ENXIO ? exchange_refused : error;
    }
    struct stat info;
    if (fstat(fd.get(), &info) != 0)
        return errno;
    // A FIFO opened for reading gets this far, since O_NONBLOCK lets that open succeed without a
    // writer.
    if (!S_ISREG(info.st_mode)) {
        fd.reset();
        return exchange_refused;
    }
    if (size != nullptr)
        *size = info.st_size;
    return 0;
}

std::string exchange_error_text(int error) {
    if (error == exchange_refused)
        return "not a regular file (a symbolic link, a FIFO or a device is refused)";
    return std::strerror(error);
}

static int cut_to(int fd, std::size_t n) {
    while (ftruncate(fd, static_cast<off_t>(n)) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// Going from 5 bytes to 2 cuts first, then overwrites both; from 2 to 5 there is no cut and pwrite
// lengthens the file. old_size must be the current length, or a stale tail could remain.
int write_in_place(int fd, long long old_size, const char *data, std::size_t n) {
    const bool shrinks = old_size > static_cast<long long>(n);
    if (shrinks) {
        const int error = cut_to(fd, n);
        if (error != 0)
            return error;
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = pwrite(fd, data + done, n - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        // Without progress the loop would never end, so a zero count becomes an error.
        if (put == 0)
            return EIO;
        // A short write is continued: 4 of 10 bytes put means the next pwrite sends 6 at offset 4.
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

int close_exchange(descriptor &fd) {
    // Released before the close, so the destructor cannot close the same number again.
    const int held = fd.release();
    return held >= 0 && close(held) != 0 ? errno : 0;
}

static int written(int error, bool *opened) {
    if (opened != nullptr)
        *opened = true;
    return error;
}

int write_exchange_file(const char *path, const char *data, std::size_t n, bool *opened) {
    if (opened != nullptr)
        *opened = false;
    descriptor fd;
    long long old_size = 0;
    const int error = open_exchange(path, O_WRONLY | O_CREAT, fd, &old_size);
    if (error != 0)
        return error;
    const int write_error = write_in_place(fd.get(), old_size, data, n);
    const int close_error = close_exchange(fd);
    // The close runs even after a failed write, and the earlier error wins.
    return written(write_error != 0 ? write_error : close_error, opened);
}

/*
** The length is looked up by name first: opening the state file for writing only to find that
** it must be replaced would end the peer's wait with nothing new in the file.
*/
int write_state_file(const char *path, const char *aside, const char *data, std::size_t n,
                     bool *opened) {
    if (opened != nullptr)
        *opened = false;
    struct stat info;
    // lstat does not follow a link, so write_exchange_file gets to refuse it. "2" to "3" is
    // written in place; "9" to "10" goes through aside.
    if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 ||
        static_cast<std::size_t>(info.st_size) == n)
        return write_exchange_file(path, data, n, opened);
    bool aside_opened = false;
    int error = write_exchange_file(aside, data, n, &aside_opened);
    if (error == 0 && rename(aside, path) != 0)
        error = errno;
    // An aside name that could not be opened is left alone.
    if (error != 0 && aside_opened)
        unlink(aside);
    return written(error, opened);
}
