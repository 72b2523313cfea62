/*
** The real variator program, run the one way the tests run it: in a temporary directory of its
** own, on the local parameter file "params" and the exchange files named "x_" + suffix, with the
** error log beside them. The test writes the setting and plays the selector; the process is
** killed and reaped when the run goes, on every path that leaves it running.
*/
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "error_log.h"
#include "test_util.h"

namespace test_util {

class variator_run {
  public:
    explicit variator_run(const std::string &stem = "variator-test") : dir_(stem) {}

    static inline const std::string local_file = "params";
    static inline const std::string prefix = "x_";
    /* The variator built beside the tests. */
    static const std::string &program();

    const TempDir &dir() const { return dir_; }
    /* The exchange file of suffix ("cfg", "sta", ...). */
    std::string file(const std::string &suffix) const { return dir_.file(prefix + suffix); }

    /* The cfg file and the local parameter file, written in place. */
    void put_setting(const std::string &cfg, const std::string &local) const;

    /* The command line with this polling interval, after the launcher's words (valgrind, say). */
    std::vector<std::string> command(const std::string &poll = "0.01",
                                     const std::vector<std::string> &launcher = {}) const;
    /* Starts the program, ending a run that is still going; with a log path, both of its
       streams go to that file. */
    Process &start(const std::string &poll = "0.01", const std::vector<std::string> &launcher = {},
                   const std::string &log_path = {});
    /* The process started last; there must be one. */
    Process &process();
    ProcessResult finish(std::chrono::milliseconds timeout) { return process().finish(timeout); }

    /* The error log, one "unit: message" for each entry. */
    std::vector<std::string> log() const { return log_entries(dir_.file(error_log_name)); }

  private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
};

} // namespace test_util
