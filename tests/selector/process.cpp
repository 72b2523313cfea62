/*
 * Starts a program in a given folder with its output in a log, then polls for its end without
 * blocking. The methods share id, which is positive while a child is uncollected and -1 after
 * collection or a failed start. The destructor kills and collects a child still held.
 */
#include "process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

child_process::~child_process() {
    if (id <= 0)
        return;
    kill(id, SIGKILL);
    int status;
    waitpid(id, &status, 0);
}

int child_process::start(const std::vector<std::string> &argv, const std::string &cwd,
                         const std::string &log_path) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order added, so a relative log path is resolved inside cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Both streams share one file offset and so do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int error = posix_spawn(&id, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        id = -1;
    return error == 0 ? 0 : 1;
}

// Collects the child once it has ended, so that its id is never signalled again.
bool child_process::reaped() {
    int status;
    // With WNOHANG, waitpid returns 0 while the child runs.
    if (id > 0 && waitpid(id, &status, WNOHANG) != id)
        return false;
    // Death by signal 9 is stored as 137.
    if (id > 0)
        status_at_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    id = -1;
    return true;
}

int child_process::wait_exit(double seconds, int &exit_status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reaped()) {
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exit_status = status_at_exit;
    return 0;
}

bool child_process::running() { return !reaped(); }
