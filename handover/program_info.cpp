#include "program_info.h"

#include <cstdio>
#include <cstring>

const char *package_version() { return VARIATOR_VERSION; }

int answer_program_info(int argc, char **argv, const char *name, const char *help) {
    if (argc != 2)
        return -1;
    if (std::strcmp(argv[1], "--help") == 0)
        std::fputs(help, stdout);
    else if (std::strcmp(argv[1], "--version") == 0)
        std::printf("%s %s\n", name, package_version());
    else
        return -1;
    // A closed or full standard output is a failure the caller's status should show.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
