/*
** The setting files, written the one way every test, benchmark and fuzz harness writes them:
** the local parameter file as the nine keyword and value pairs in the order the variator reads
** them, every value text so that a test can spoil one, drop it or give it in any layout; and the
** cfg file.
*/
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_util {

struct local_setting {
    /* Seed 1, four bits, 100 generations, both operators of type 1 acting always. */
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"seed", "1"},
        {"length", "4"},
        {"maxgen", "100"},
        {"outputfile", "out.txt"},
        {"mutation_type", "1"},
        {"recombination_type", "1"},
        {"mutation_probability", "1.0"},
        {"recombination_probability", "1.0"},
        {"bit_turn_probability", "0.5"},
    };

    /* The value of keyword becomes value; a keyword that is not one of the nine is ignored. */
    local_setting &set(const std::string &keyword, const std::string &value);
    local_setting &set(const std::string &keyword, long long value);
    /* Written so that the reader gets exactly this double back. */
    local_setting &set_real(const std::string &keyword, double value);

    /* Each keyword, between, its value and after. */
    std::string text(const std::string &between = " ", const std::string &after = "\n") const;
};

/* The cfg file's content: "alpha a mu m lambda l dim d". */
std::string cfg_text(int alpha, int mu, int lambda, int dim);

/* The real with the digits that read back exactly. */
std::string exact(double value);

} // namespace test_util
