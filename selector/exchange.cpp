/*
 * Moves states, populations and identity lists between memory and the exchange files, each file
 * read or written whole. A population goes from words to checked records and reaches the caller
 * only after the last check, so a failed read leaves the caller's set as it was. A malformed
 * population ends in fail() with its path, while an unusable state file just yields another state
 * value, because the polling caller expects to meet one and tries again.
 */
#include "exchange.h"

#include "error.h"
#include "protocol_states.h"
#include "text.h"

#include <cstdint>
#include <unordered_set>

namespace selector {

int read_state(const std::string &path) {
    std::string content;
    if (read_file(path, content) != 0)
        return state_unreadable;
    // Only the first word decides the state; whatever follows it is ignored.
    std::vector<std::string> words = split_words(content);
    int state;
    if (words.empty() || parse_int(words[0], state) != 0)
        return state_unreadable;
    return state;
}

int write_state(const std::string &path, int state) {
    return write_file(path, std::to_string(state));
}

static int bad_population(const std::string &path, const std::string &what) {
    return fail("population file " + quoted_path(path) + ": " + what);
}

static int parse_record(const std::vector<std::string> &words, std::size_t at, individual &x) {
    // The bitwise | runs all three conversions without short circuit, and one non-zero status is
    // enough for failure. The caller guarantees that at + 2 is in range.
    return parse_int(words[at], x.id) | parse_double(words[at + 1], x.f1) |
           parse_double(words[at + 2], x.f2);
}

int read_population(const std::string &path, int count, population &out) {
    std::string content;
    if (read_file(path, content) != 0)
        return 1;
    std::vector<std::string> words = split_words(content);
    int head;
    if (words.empty() || parse_int(words[0], head) != 0)
        return bad_population(path, "no count of numbers at its head");
    // Three numbers a record: for a count from the cfg file, more than an int holds.
    const std::int64_t numbers = 3 * static_cast<std::int64_t>(count);
    if (head != numbers)
        return bad_population(path, "head " + std::to_string(head) + ", expected " +
                                        std::to_string(numbers) + " for " + std::to_string(count) +
                                        " individuals");
    // For count 2 the head is 6, the records fill words 1 to 6 and END is word 7. Its presence
    // keeps the loop below in range; words after it are ignored.
    std::size_t end_at = 1 + 3 * static_cast<std::size_t>(count);
    if (words.size() <= end_at || words[end_at] != "END")
        return bad_population(path, "no END after " + std::to_string(count) + " records");
    population read;
    std::unordered_set<int> seen;
    for (std::size_t at = 1; at < end_at; at += 3) {
        individual x;
        if (parse_record(words, at, x) != 0)
            return bad_population(path, "bad record " + quoted(words[at] + " " + words[at + 1] +
                                                               " " + words[at + 2]));
        // insert() gives false for an identity already in this file. A clash with an archive
        // member is not looked for here.
        if (x.id < 0 || !seen.insert(x.id).second)
            return bad_population(path, "identity " + std::to_string(x.id) +
                                            " is negative or listed twice");
        read.push_back(x);
    }
    out = read;
    return 0;
}

int write_identities(const std::string &path, const std::vector<int> &ids) {
    std::string text = std::to_string(ids.size()) + "\n";
    for (int id : ids)
        text += std::to_string(id) + "\n";
    text += "END";
    return write_file(path, text);
}

std::vector<int> identities_of(const population &set) {
    std::vector<int> ids;
    for (const individual &x : set)
        ids.push_back(x.id);
    return ids;
}

// The lone 0 replaces the records, so a second read before the next population arrives fails the
// head check for a count above 0.
int mark_taken(const std::string &path) { return write_file(path, "0"); }

} // namespace selector
