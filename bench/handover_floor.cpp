/*
** The floor of the hand-over: a minimal pair of processes that reads and writes exactly the
** files of a generation, in the programs' order, and hands the turn over with their own wake
** (the same unit, so VARIATOR_WAIT=sleep turns it into the plain sleep). It does no variation
** and no selection: the contents are made once and written again each generation.
**   handover_floor variator PREFIX N A          the variator's side: N offspring a generation
**   handover_floor selector PREFIX N A MU G     the selector's side: an archive of A, MU
**                                               parents, G generations, then the stop
** Exit status 0 at the end of the run, 1 on a wrong command line or a file that cannot be
** written.
*/
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "exchange_file.h"
#include "protocol_states.h"
#include "state_watch.h"

namespace {

std::string prefix;

std::string read_file(const std::string &name) {
    std::string text;
    const int fd = open((prefix + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

/* The side this process plays, which names its state file's aside as the programs name theirs. */
std::string role;

/*
** Every file written as the programs write theirs (handover/exchange_file.h): in place, and the
** state file of another length through its aside and a rename, so that the floor pays what
** their writes cost on every file system, a disk's discards included.
*/
void write_file(const std::string &name, const std::string &text) {
    const std::string path = prefix + name;
    const int error = name == "sta" ? write_state_file(path.c_str(), (path + "." + role).c_str(),
                                                       text.data(), text.size())
                                    : write_exchange_file(path.c_str(), text.data(), text.size());
    if (error != 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), exchange_error_text(error).c_str());
        std::exit(1);
    }
}

int read_state() {
    const std::string text = read_file("sta");
    return text.empty() ? state_unreadable : std::atoi(text.c_str());
}

/* A population file of n records as the variator writes them. */
std::string population(int n, int first) {
    std::string text = std::to_string(3 * n) + "\n";
    for (int i = 0; i < n; ++i)
        text += std::to_string(first + i) + " 1.600000E+001 1.500000E+001 \n";
    return text + "END";
}

/* A count, the identities and END, as the selector writes the sel and arc files. */
std::string identities(int n) {
    std::string text = std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i)
        text += std::to_string(i) + "\n";
    return text + "END";
}

void await(int wanted, std::chrono::nanoseconds poll) {
    while (read_state() != wanted)
        watch_wait(poll);
}

int variator_side(int n) {
    using namespace std::chrono_literals;
    const std::string offspring = population(n, n);
    watch_start("handover_floor", prefix, "sta");
    write_file("var", "0");
    write_file("sel", "0");
    write_file("ini", "0");
    write_file("arc", "0");
    write_file("sta", "0");
    (void)read_state();
    write_file("ini", population(n, 0));
    write_file("sta", "1");
    for (;;) {
        const int state = read_state();
        if (state == state_vary) {
            if (read_file("var").compare(0, 1, "0") != 0)
                continue;
            (void)read_file("sel");
            (void)read_file("arc");
            write_file("var", offspring);
            write_file("sel", "0");
            write_file("arc", "0");
            write_file("sta", "3");
        } else if (state == state_stop) {
            (void)read_file("arc");
            write_file("sta", "5");
            return 0;
        } else {
            watch_wait(10ms);
        }
    }
}

int selector_side(int archive, int mu, int generations) {
    using namespace std::chrono_literals;
    const std::string arc = identities(archive), sel = identities(mu);
    watch_start("handover_floor", prefix, "sta");
    await(state_initialized, 1ms);
    (void)read_file("ini");
    for (int g = 1;; ++g) {
        write_file("arc", arc);
        if (g == generations) {
            write_file("sta", "7");
            await(state_ended, 1ms);
            return 0;
        }
        write_file("sel", sel);
        write_file("sta", "2");
        await(state_varied, 1ms);
        (void)read_file("var");
        write_file("var", "0");
    }
}

} // namespace

int main(int argc, char **argv) {
    role = argc > 1 ? argv[1] : "";
    if (role == "variator" && argc == 5) {
        prefix = argv[2];
        return variator_side(std::atoi(argv[3]));
    }
    if (role == "selector" && argc == 7) {
        prefix = argv[2];
        return selector_side(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    }
    std::fprintf(stderr, "usage: handover_floor variator PREFIX N A | selector PREFIX N A MU G\n");
    return 1;
}
