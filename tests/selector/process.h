// Child processes for tests: started with their own working directory and log,
// always ended when their handle goes out of scope, and waited on with a bound.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class child_process {
  public:
    child_process() = default;
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process();

    // Starts argv[0] in cwd with standard output and error going to log_path.
    int start(const std::vector<std::string> &argv, const std::string &cwd,
              const std::string &log_path);
    // Waits at most seconds; 0 and the exit status when it ended, 1 on time-out.
    int wait_exit(double seconds, int &exit_status);
    bool running();
    pid_t pid() const { return id; }

  private:
    bool reaped();
    pid_t id = -1;
    int status_at_exit = -1;
};
