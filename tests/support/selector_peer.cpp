/*
 * Waits for the variator's states and converts identity lists to and from the text of the exchange
 * files.
 */
#include "selector_peer.h"

#include <sstream>

namespace test_util {

bool SelectorPeer::await(int state, Process &variator, std::chrono::milliseconds timeout) const {
    const std::string want = std::to_string(state);
    // An exit also ends the wait, so a variator that stops does not cost the full timeout. The
    // state is then read again, since it may have been written just before the exit.
    wait_until([&] { return read("sta") == want || !variator.running(); }, timeout);
    return read("sta") == want;
}

std::string id_list(const std::vector<int> &ids) {
    std::string text = std::to_string(ids.size());
    for (int id : ids) {
        text += ' ';
        text += std::to_string(id);
    }
    text += " END";
    return text;
}

/* A record is an identity and the objective values: the head counts all of their numbers. */
std::vector<int> listed_ids(const std::string &population_file) {
    std::istringstream in(population_file);
    int total = 0;
    in >> total;
    std::vector<int> ids;
    // Each record holds three numbers, so a head of 6 means two identities. A file that ends early
    // gives those read so far.
    for (int read = 0; read < total; read += 3) {
        int id;
        double f1, f2;
        if (!(in >> id >> f1 >> f2))
            break;
        ids.push_back(id);
    }
    return ids;
}

} // namespace test_util
