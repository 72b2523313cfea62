// The selector's own parameter file and the common parameter file it shares with
// the variator.
#pragma once

#include "archive.h"
#include "protocol_limits.h"

#include <cstdint>
#include <string>

namespace selector {

struct selector_params {
    std::uint64_t seed = 1;
    archive_kind archive = archive_kind::nondominated; // keyword "algorithm": semo or nsga2
    int length = 0;             // bits per individual, which fixes the true front
    int maxgen = 0;             // generations after which the selector ends a run; 0: never
    bool stop_on_front = false; // end the run once the whole true front is archived
    int reset_after = 0;        // generations after which a run is reset and restarted
    int resets = 0;             // how many such resets and restarts at most
    double timeout = timeout_seconds_default; // seconds without a change of state before giving up
    std::string trace = "selector_trace.csv";
};

struct common_params {
    int alpha = 0;
    int mu = 0;
    int lambda = 0;
    int dim = 0;
};

// Keyword and value pairs in any order, each keyword at most once; '#' starts a
// comment that runs to the end of its line. Only "length" is required.
int parse_selector_params(const std::string &text, selector_params &params);
int read_selector_params(const std::string &path, selector_params &params);

// "alpha N mu N lambda N dim N" in this order; whatever follows is not read.
int parse_common_params(const std::string &text, common_params &params);
int read_common_params(const std::string &path, common_params &params);

} // namespace selector
