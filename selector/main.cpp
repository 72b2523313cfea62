// The reference selector: keeps an archive of the individuals that the variator
// creates and chooses the parents of each generation, taking turns with the
// variator through files that share one path prefix.

#include "error.h"
#include "program_info.h"
#include "protocol.h"
#include "protocol_limits.h"
#include "text.h"

#include <cstdio>
#include <string>

using namespace selector;

// The keywords and the poll range are spelled out by hand here, so a change to set_one in
// params.cpp or to the poll_seconds limits has to be repeated in this text.
static const char help[] =
    "usage: variator-selector <parameter file> <exchange file prefix> <poll seconds>\n"
    "       variator-selector --help | --version\n"
    "\n"
    "The reference selector of the variator: it keeps an archive of the individuals the\n"
    "variator creates and chooses the parents of each generation, taking turns with the\n"
    "variator through the exchange files that begin with the prefix. The parameter file holds\n"
    "keyword and value pairs: length (required), algorithm (semo or nsga2), seed, maxgen,\n"
    "stop_on_front, reset_after, resets, timeout and trace. The poll is 0.001 to 3600 s.\n"
    "\n"
    "Exit status: 0 when the variator reports the end, 1 for bad parameters or files that\n"
    "break the contract, 2 when the variator seems gone. See variator-selector(1).\n";

static int usage() {
    std::fprintf(stderr, "usage: variator-selector <parameter file> <exchange file prefix> "
                         "<poll seconds>\n");
    return run_failed;
}

// Leaves the reason in last_error() for main to print. The parse is tested first, so the range
// check never reads a poll that was not parsed; after a failure the caller must not use poll.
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
    // Answered before the argument count is checked, since an option such as --help comes alone
    // and would fail that check. A negative result means the run goes on; any other is the exit
    // status.
    int answered = answer_program_info(argc, argv, "variator-selector", help);
    if (answered >= 0)
        return answered;
    if (argc != 4)
        return usage();
    double poll;
    if (parse_poll(argv[3], poll) != 0) {
        std::fprintf(stderr, "selector: %s\n", last_error().c_str());
        return run_failed;
    }
    int status = selector_run(argv[1], argv[2], poll);
    // The status is passed on unchanged, so that the caller can tell a broken contract (1) from a
    // variator that seems gone (2). The summary goes to standard output only after a finished run.
    if (status != run_done) {
        std::fprintf(stderr, "selector: %s\n", last_error().c_str());
        return status;
    }
    std::printf("%s\n", selector_summary().c_str());
    return run_done;
}
