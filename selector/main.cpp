// The reference selector: keeps an archive of the individuals that the variator
// creates and chooses the parents of each generation, taking turns with the
// variator through files that share one path prefix.

#include "error.h"
#include "protocol.h"
#include "protocol_limits.h"
#include "text.h"

#include <cstdio>
#include <string>

using namespace selector;

static int usage() {
    std::fprintf(stderr,
                 "usage: selector <parameter file> <exchange file prefix> <poll seconds>\n");
    return run_failed;
}

static int parse_poll(const char *word, double &poll) {
    if (parse_double(word, poll) != 0 || poll < poll_seconds_lowest ||
        poll > poll_seconds_highest) {
        char range[64]; // two "%g" numbers of at most 13 characters each
        std::snprintf(range, sizeof range, "%g to %g", poll_seconds_lowest, poll_seconds_highest);
        return fail(std::string("poll seconds must be a number from ") + range + ", got " +
                    quoted(word));
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 4)
        return usage();
    double poll;
    if (parse_poll(argv[3], poll) != 0) {
        std::fprintf(stderr, "selector: %s\n", last_error().c_str());
        return run_failed;
    }
    int status = selector_run(argv[1], argv[2], poll);
    if (status != run_done) {
        std::fprintf(stderr, "selector: %s\n", last_error().c_str());
        return status;
    }
    std::printf("%s\n", selector_summary().c_str());
    return run_done;
}
