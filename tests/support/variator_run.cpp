/*
 * Builds the variator's command line, writes its setting and holds at most one child process:
 * start replaces that child, and process hands out the current one or throws.
 */
#include "variator_run.h"

#include <stdexcept>

namespace test_util {

const std::string &variator_run::program() {
    static const std::string path = VARIATOR_BINARY;
    return path;
}

void variator_run::put_setting(const std::string &cfg, const std::string &local) const {
    write_file(file("cfg"), cfg);
    dir_.put(local_file, local);
}

std::vector<std::string> variator_run::command(const std::string &poll,
                                               const std::vector<std::string> &launcher) const {
    std::vector<std::string> args = launcher;
    for (const std::string &arg : {program(), local_file, prefix, poll})
        args.push_back(arg);
    return args;
}

Process &variator_run::start(const std::string &poll, const std::vector<std::string> &launcher,
                             const std::string &log_path) {
    // The old Process must go first: its destructor kills and reaps the child, whereas the
    // assignment alone would start the new child while the old one still used the same exchange
    // files.
    process_.reset();
    process_ = std::make_unique<Process>(command(poll, launcher), dir_.path(), log_path);
    return *process_;
}

Process &variator_run::process() {
    if (!process_)
        throw std::logic_error("the variator has not been started");
    return *process_;
}

} // namespace test_util
