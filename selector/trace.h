// The selector's trace: one CSV line per generation, so that progress can be
// watched while a run goes on and studied after it.
#pragma once

#include "individual.h"

#include <string>

namespace selector {

// Starts a new trace, replacing an old one, with its header line.
int trace_start(const std::string &path);

// Appends the line of one generation of the given run.
int trace_generation(const std::string &path, int run, int generation, const population &archive,
                     int length, double elapsed_seconds);

} // namespace selector
