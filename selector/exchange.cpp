#include "exchange.h"

#include "error.h"
#include "identity_set.h"
#include "protocol_states.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace selector {

int read_state(const std::string &path) {
    std::string content;
    if (read_file(path, content) != 0)
        return state_unreadable;
    std::size_t at = 0;
    int state;
    if (parse_int(next_word(content, at), state) != 0)
        return state_unreadable;
    return state;
}

int write_state(const std::string &path, int state) {
    return write_file(path, std::to_string(state));
}

static int bad_population(const std::string &path, const std::string &what) {
    return fail("population file " + quoted_path(path) + ": " + what);
}

// The smallest record, "0 0 0" and a blank, bounds how many records a file of some size holds,
// whatever count the cfg file asks for.
enum { least_record_bytes = 6 };

/*
** One pass over the words: the head, count records, END. A file is refused for the first fault
** in the order of the checks: the head, then END in its place, then the records in turn (a
** record that is no three numbers, or one whose identity is negative or was listed before). So
** a fault in a record is noted and told only once END has been found.
*/
int read_population(const std::string &path, int count, population &out) {
    std::string content;
    if (read_file(path, content) != 0)
        return 1;
    const std::string_view text(content);
    std::size_t at = 0;
    int head;
    if (parse_int(next_word(text, at), head) != 0)
        return bad_population(path, "no count of numbers at its head");
    // Three numbers a record: for a count from the cfg file, more than an int holds.
    const std::int64_t numbers = 3 * static_cast<std::int64_t>(count);
    if (head != numbers)
        return bad_population(path, "head " + std::to_string(head) + ", expected " +
                                        std::to_string(numbers) + " for " + std::to_string(count) +
                                        " individuals");
    const std::size_t room = std::min<std::size_t>(count, text.size() / least_record_bytes + 1);
    population read;
    read.reserve(room);
    identity_set seen(room);
    std::string fault;
    for (int k = 0; k < count; ++k) {
        const std::string_view id = next_word(text, at), f1 = next_word(text, at),
                               f2 = next_word(text, at);
        if (f2.empty())
            return bad_population(path, "no END after " + std::to_string(count) + " records");
        if (!fault.empty())
            continue;
        individual x;
        if ((parse_int(id, x.id) | parse_double(f1, x.f1) | parse_double(f2, x.f2)) != 0)
            fault = "bad record " +
                    quoted(std::string(id) + " " + std::string(f1) + " " + std::string(f2));
        else if (x.id < 0 || !seen.insert(x.id))
            fault = "identity " + std::to_string(x.id) + " is negative or listed twice";
        else
            read.push_back(x);
    }
    if (next_word(text, at) != "END")
        return bad_population(path, "no END after " + std::to_string(count) + " records");
    if (!fault.empty())
        return bad_population(path, fault);
    out = std::move(read);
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

int mark_taken(const std::string &path) { return write_file(path, "0"); }

} // namespace selector
