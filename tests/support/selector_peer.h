/*
** The selector's side of an exchange, as the tests script it against the real variator: the
** files of one prefix in a directory, each replaced whole, and bounded waits for the states the
** variator writes. What a script chooses (parents, archives, faults) stays with its test.
*/
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "test_util.h"

namespace test_util {

class SelectorPeer {
  public:
    SelectorPeer(const TempDir &dir, std::string prefix) : dir_(dir), prefix_(std::move(prefix)) {}

    std::string path(const std::string &suffix) const { return dir_.file(prefix_ + suffix); }
    std::string read(const std::string &suffix) const { return read_file(path(suffix)); }
    /* Replaced whole at once, so that the variator reads the old content or the new. */
    void put(const std::string &suffix, const std::string &content) const {
        replace_file(path(suffix), content);
    }
    /* The state goes last, once every file of the turn is complete. */
    void set_state(int state) const { put("sta", std::to_string(state)); }

    /* Waits for the variator to write state, or to end; true on the state. */
    bool await(int state, Process &variator,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    const TempDir &dir_;
    std::string prefix_;
};

/* "n id ... END", the layout of the sel and arc files. */
std::string id_list(const std::vector<int> &ids);

/* The identities a population file (ini or var) of two objectives lists, in file order. */
std::vector<int> listed_ids(const std::string &population_file);

} // namespace test_util
