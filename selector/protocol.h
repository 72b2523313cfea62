// The selector's side of the turns taken with the variator through the state file.
#pragma once

#include <string>

namespace selector {

// Statuses of selector_run, also the selector's exit statuses.
enum { run_done = 0, run_failed = 1, run_peer_gone = 2 };

// Runs the selector until the variator reports the end of the run (state 5).
// On failure last_error() says why.
int selector_run(const std::string &parameter_file, const std::string &prefix, double poll);

// A line that sums up the finished run, for the console.
std::string selector_summary();

} // namespace selector
