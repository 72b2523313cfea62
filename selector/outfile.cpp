/*
 * Reads the variator's output into individuals, counting the bits again so that a line which
 * contradicts itself is refused. Lines are split and checked one by one; the first bit string
 * fixes a length passed as 0, and the later ones must match it. The caller's set is replaced only
 * after the last line has passed, but length may already be set when a later line fails.
 */
#include "outfile.h"

#include "error.h"
#include "text.h"

#include <sstream>

namespace selector {

static int leading_ones(const std::string &bits) {
    // With no other character the whole string counts: 1101 gives 2, 111 gives 3.
    std::size_t n = bits.find_first_not_of('1');
    return static_cast<int>(n == std::string::npos ? bits.size() : n);
}

static int trailing_zeros(const std::string &bits) {
    // In 10100 the last 1 is at index 2, so 5 - 1 - 2 = 2 zeros trail it; without a 1, every bit
    // counts.
    std::size_t last_one = bits.find_last_of('1');
    return static_cast<int>(last_one == std::string::npos ? bits.size()
                                                          : bits.size() - 1 - last_one);
}

static int parse_count(const std::string &word, int actual, double &count) {
    // The || keeps a count that failed to parse from being compared.
    return parse_double(word, count) != 0 || count != actual;
}

static int parse_line(const std::vector<std::string> &words, int &length, individual &x) {
    if (words.size() != 4)
        return fail("expected identity, two counts and bits, got " + std::to_string(words.size()) +
                    " fields");
    const std::string &bits = words[3];
    if (bits.find_first_not_of("01") != std::string::npos)
        return fail("bits " + quoted(bits) + " hold something other than 0 and 1");
    if (length == 0)
        length = static_cast<int>(bits.size());
    if (static_cast<int>(bits.size()) != length)
        return fail(std::to_string(bits.size()) + " bits where " + std::to_string(length) +
                    " were expected");
    double ones, zeros;
    if (parse_int(words[0], x.id) != 0)
        return fail("identity " + quoted(words[0]) + " is no whole number");
    if (parse_count(words[1], leading_ones(bits), ones) != 0)
        return fail("first count " + quoted(words[1]) + " is not the number of leading ones, " +
                    std::to_string(leading_ones(bits)));
    if (parse_count(words[2], trailing_zeros(bits), zeros) != 0)
        return fail("second count " + quoted(words[2]) + " is not the number of trailing zeros, " +
                    std::to_string(trailing_zeros(bits)));
    // For 11010 with length 5, the counts 2 and 1 give f1 = 3 and f2 = 4.
    x.f1 = length - ones;
    x.f2 = length - zeros;
    return 0;
}

int read_output_file(const std::string &path, int &length, population &out) {
    std::string content;
    if (read_file(path, content) != 0)
        return 1;
    std::istringstream lines(content);
    std::string line;
    population read;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::vector<std::string> words = split_words(line);
        individual x;
        if (words.empty())
            continue;
        // The reason is copied into the longer message before fail() overwrites it. Blank lines
        // are skipped but still numbered.
        if (parse_line(words, length, x) != 0)
            return fail(shown(path) + ", line " + std::to_string(number) + ": " + last_error());
        read.push_back(x);
    }
    // When the caller gave a length, a file without individuals passes and yields an empty set.
    if (length == 0)
        return fail(shown(path) + ": no individual to take the length from; give it with --length");
    out = read;
    return 0;
}

} // namespace selector
