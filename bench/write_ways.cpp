/*
** The cost of rewriting one exchange file, each way it can be done, in a folder given on the
** command line (so that the same figures come from a disk and from a memory file system):
**
**   truncate  open with O_TRUNC, write, close (what stdio's "w" does)
**   rename    a temporary file written whole and renamed over the old one
**   in place  open without truncating, pwrite at offset 0, ftruncate to the new length, close
**             (write_in_place: a file that shrinks is cut first)
**   kept      the same write_in_place through a descriptor held open between writes
**   helper    write_exchange_file, the programs' own writer (in place)
**
** Two cases: a 36-byte content over one of the same length (the state and the small files of
** a short run), and a 32 KiB content followed by the one-byte "0" that marks it taken (a var
** file at 1000 x 1000, which the selector empties every generation), timed as a pair and as
** the shrinking write alone, and the shrinking write once more after the 32 KiB have reached
** the disk (fdatasync, untimed): a file system that delays allocation frees no block of data
** still in memory, and the write-back of a long run gives every file blocks on the disk
** within seconds. "--load N" keeps N processes rewriting 32 KiB files with truncation in the
** same folder while it measures, as the runs of a study load one disk.
**
**   write_ways DIR [--rounds N] [--load N]
*/
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "exchange_file.h"

using steady = std::chrono::steady_clock;

static std::string folder;

static void must(bool ok, const char *what) {
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

static void put_all(int fd, const std::string &bytes) {
    must(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pwrite");
}

static void by_truncation(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    must(fd >= 0, "open");
    put_all(fd, bytes);
    must(close(fd) == 0, "close");
}

static void by_rename(const std::string &path, const std::string &bytes) {
    const std::string aside = path + ".new";
    by_truncation(aside, bytes);
    must(rename(aside.c_str(), path.c_str()) == 0, "rename");
}

static void in_place(int fd, const std::string &bytes) {
    must(write_in_place(fd, static_cast<long long>(lseek(fd, 0, SEEK_END)), bytes.data(),
                        bytes.size()) == 0,
         "write_in_place");
}

static void by_open_in_place(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    must(fd >= 0, "open");
    in_place(fd, bytes);
    must(close(fd) == 0, "close");
}

static void by_helper(const std::string &path, const std::string &bytes) {
    must(write_exchange_file(path.c_str(), bytes.data(), bytes.size()) == 0, "write_exchange_file");
}

static int kept_fd = -1;
static void by_kept(const std::string &, const std::string &bytes) { in_place(kept_fd, bytes); }

struct way {
    const char *name;
    void (*write)(const std::string &, const std::string &);
};
static const way ways[] = {{"truncate", by_truncation},
                           {"rename", by_rename},
                           {"in place", by_open_in_place},
                           {"kept", by_kept},
                           {"helper", by_helper}};

/* Microseconds per call of the timed writes; the other writes of a round are not timed, and
   with synced they are on the disk before the timed ones. */
static double time_way(const way &w, const std::string &path, const std::vector<std::string> &seq,
                       std::size_t timed_from, int rounds, bool synced = false) {
    kept_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    must(kept_fd >= 0, "open");
    steady::duration spent{};
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < seq.size(); ++i) {
            if (synced && i == timed_from) {
                const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                must(fd >= 0 && fdatasync(fd) == 0 && close(fd) == 0, "fdatasync");
            }
            const steady::time_point t0 = steady::now();
            w.write(path, seq[i]);
            if (i >= timed_from)
                spent += steady::now() - t0;
        }
    close(kept_fd);
    const double calls = static_cast<double>(rounds) * static_cast<double>(seq.size() - timed_from);
    return std::chrono::duration<double, std::micro>(spent).count() / calls;
}

/* A process that rewrites a 32 KiB file with truncation until it is killed. */
static pid_t start_load(int n) {
    const pid_t pid = fork();
    must(pid >= 0, "fork");
    if (pid != 0)
        return pid;
    const std::string path = folder + "/load" + std::to_string(n);
    const std::string big(32768, 'x');
    for (;;) {
        by_truncation(path, big);
        by_truncation(path, "0");
    }
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_ways DIR [--rounds N] [--load N]\n");
        return 2;
    }
    folder = argv[1];
    int rounds = 2000, load = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--load") == 0)
            load = std::atoi(argv[i + 1]);
    }
    std::vector<pid_t> loaders;
    for (int n = 0; n < load; ++n)
        loaders.push_back(start_load(n));

    const std::string small_a(36, 'a'), small_b(36, 'b'), big(32768, '7');
    const std::string path = folder + "/ways";
    std::printf("folder %s, %d rounds, %d loading processes; microseconds a write\n",
                folder.c_str(), rounds, load);
    std::printf("%-9s %12s %14s %14s %14s\n", "way", "36 B over 36", "32 KiB + \"0\"",
                "\"0\" over 32K", "same, on disk");
    for (const way &w : ways) {
        const double small = time_way(w, path, {small_a, small_b}, 0, rounds);
        const double pair = 2 * time_way(w, path, {big, "0"}, 0, rounds / 4);
        const double shrink = time_way(w, path, {big, "0"}, 1, rounds / 4);
        const double on_disk = time_way(w, path, {big, "0"}, 1, rounds / 20, true);
        std::printf("%-9s %12.1f %14.1f %14.1f %14.1f\n", w.name, small, pair, shrink, on_disk);
        std::fflush(stdout);
    }
    for (pid_t pid : loaders) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int n = 0; n < load; ++n)
        unlink((folder + "/load" + std::to_string(n)).c_str());
    unlink(path.c_str());
    unlink((path + ".new").c_str());
    return 0;
}
