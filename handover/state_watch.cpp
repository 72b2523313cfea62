/*
** The wake on the state file, with Linux inotify. One instance per process holds two watches:
**
**  - the state file itself, for a close after writing. A watch on the file, and not on its
**    directory, is woken by nothing else: the peer's writes of the other exchange files and
**    the reads of either side leave the waiting side asleep.
**  - the directory, for the state file's name created or renamed into place. A watch on a file
**    follows its inode, so a peer that replaces the file (a write aside and a rename) would
**    leave it on the old one: the new file is watched again the moment it appears, and the
**    wait ends, since the caller reads the state after every wait and so sees whatever was
**    written before the new watch took hold. While the exchange files are watched too, the
**    directory's mask also takes every close after writing.
**
** The program's own writes of the state file end its next wait too, and cost it one more read:
** they cannot be told from the peer's, since the kernel merges a close with an identical one
** still queued, so passing over "the next close" after an own write would sometimes pass over
** the peer's answer.
**
** Events that concern nothing watched (another name in the directory, the end of an old
** inode's watch) do not end a wait. Whatever happens to the watches, a wait never lasts
** longer than its limit, so a lost or surplus event costs at most one wait or one extra read.
*/
#include "state_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "descriptor.h"

#if defined(__linux__)
#include <poll.h>
#include <sys/inotify.h>
#define HAVE_INOTIFY 1
#else
#define HAVE_INOTIFY 0
#endif

using steady = std::chrono::steady_clock;

static descriptor watch_fd; /* the inotify instance, -1 while waits are plain sleeps */
static int file_watch = -1; /* the state file's watch, -1 while the file is missing */
static int dir_watch = -1;
static bool exchange_on = false;
static bool fallback_said = false;
static const char *program_name = "";
static std::string state_path, dir_path, state_name, prefix_name;

static void sleep_for(std::chrono::nanoseconds limit) {
    if (limit.count() <= 0)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timespec left{static_cast<time_t>(seconds.count()),
                  static_cast<long>((limit - seconds).count())};
    nanosleep(&left, nullptr);
}

/* From here on every wait is a plain sleep; said once, so that a slowed run is not silent. */
static void fall_back(const char *reason) {
    watch_fd.reset();
    file_watch = dir_watch = -1;
    if (fallback_said)
        return;
    fallback_said = true;
    std::fprintf(stderr,
                 "%s: no wake on the state file (%s): each wait sleeps its whole polling "
                 "interval\n",
                 program_name, reason);
}

#if HAVE_INOTIFY

static void fall_back_on(int error) {
    std::string reason = std::string("inotify: ") + std::strerror(error);
    if (error == EMFILE)
        reason += "; see fs.inotify.max_user_instances";
    else if (error == ENOSPC)
        reason += "; see fs.inotify.max_user_watches";
    fall_back(reason.c_str());
}

static uint32_t dir_mask() {
    return IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | (exchange_on ? IN_CLOSE_WRITE : 0);
}

/* A missing state file is no failure: the directory's watch sees it appear. */
static bool watch_file() {
    file_watch = inotify_add_watch(watch_fd.get(), state_path.c_str(), IN_CLOSE_WRITE);
    if (file_watch >= 0 || errno == ENOENT)
        return true;
    fall_back_on(errno);
    return false;
}

static bool watch_dir() {
    dir_watch = inotify_add_watch(watch_fd.get(), dir_path.c_str(), dir_mask());
    if (dir_watch >= 0)
        return true;
    fall_back_on(errno);
    return false;
}

static bool of_prefix(const char *name) {
    return std::strncmp(name, prefix_name.c_str(), prefix_name.size()) == 0;
}

/* Reads every event queued; true when one of them ends the wait. */
static bool take_events() {
    alignas(inotify_event) char buffer[4096];
    bool woken = false;
    for (;;) {
        const ssize_t got = read(watch_fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return woken;
        for (ssize_t at = 0; at < got;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            const char *name = e->len > 0 ? e->name : "";
            if (e->mask & IN_Q_OVERFLOW) {
                /* Events were lost: the file may have been replaced unseen. */
                if (!watch_file())
                    return true;
                woken = true;
            } else if (e->wd == file_watch) {
                if (e->mask & IN_IGNORED)
                    file_watch = -1;
                else if (e->mask & IN_CLOSE_WRITE)
                    woken = true;
            } else if (e->wd == dir_watch) {
                if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && state_name == name) {
                    if (!watch_file())
                        return true;
                    woken = true;
                } else if (exchange_on && (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) &&
                           of_prefix(name)) {
                    woken = true;
                }
            }
        }
    }
}

#endif

void watch_stop() {
    watch_fd.reset();
    file_watch = dir_watch = -1;
    exchange_on = false;
}

void watch_start(const char *program, const std::string &prefix, const char *state_suffix) {
    watch_stop();
    program_name = program;
    const char *choice = std::getenv("VARIATOR_WAIT");
    if (choice != nullptr && std::strcmp(choice, "sleep") == 0)
        return;
#if HAVE_INOTIFY
    state_path = prefix + state_suffix;
    const std::size_t slash = prefix.rfind('/');
    dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
    prefix_name = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    state_name = prefix_name + state_suffix;
    watch_fd.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch_fd.get() < 0) {
        fall_back_on(errno);
        return;
    }
    if (watch_dir())
        watch_file();
#else
    (void)prefix;
    (void)state_suffix;
    fall_back("this system has no inotify");
#endif
}

void watch_exchange_files(bool on) {
    if (on == exchange_on)
        return;
    exchange_on = on;
#if HAVE_INOTIFY
    if (watch_fd.get() >= 0)
        watch_dir();
#endif
}

bool watch_active() { return watch_fd.get() >= 0; }

int watch_wait(std::chrono::nanoseconds limit) {
#if HAVE_INOTIFY
    const steady::time_point deadline = steady::now() + limit;
    while (watch_fd.get() >= 0) {
        const std::chrono::nanoseconds left = deadline - steady::now();
        if (left.count() <= 0)
            return 0;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec span{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        pollfd p{watch_fd.get(), POLLIN, 0};
        const int ready = ppoll(&p, 1, &span, nullptr);
        if (ready < 0 && errno == EINTR)
            return 0;
        if (ready < 0) {
            fall_back_on(errno);
            break;
        }
        if (ready == 0)
            return 0;
        if (take_events())
            return 1;
    }
    sleep_for(deadline - steady::now());
    return 0;
#else
    sleep_for(limit);
    return 0;
#endif
}
