#include "exchange.h"

#include "error.h"
#include "exchange_file.h"
#include "identity_set.h"
#include "protocol_states.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace selector {

static int refused(const std::string &path, int error) {
    return fail("refusing " + quoted_path(path) + ": " + exchange_error_text(error));
}

// A file is read in pieces of a page, the unit the kernel hands over.
enum { read_piece = 4096 };

// 0, exchange_refused, or reading_failed once the file was open; cannot_open otherwise.
enum { cannot_open = 1, reading_failed = 2 };

static int load_exchange(const std::string &path, std::string &content) {
    descriptor fd;
    const int error = open_exchange(path.c_str(), O_RDONLY, fd);
    if (error != 0)
        return error == exchange_refused ? exchange_refused : cannot_open;
    content.clear();
    char buffer[read_piece];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return reading_failed;
        if (got == 0)
            return 0;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

int read_exchange(const std::string &path, std::string &content) {
    switch (load_exchange(path, content)) {
    case 0:
        return 0;
    case exchange_refused:
        return refused(path, exchange_refused);
    case cannot_open:
        return fail("cannot open " + quoted_path(path) + " for reading");
    default:
        return fail("cannot read " + quoted_path(path));
    }
}

static int report_write(const std::string &path, int error, bool opened) {
    if (error == 0)
        return 0;
    if (!opened && error == exchange_refused)
        return refused(path, error);
    if (!opened)
        return fail("cannot open " + quoted_path(path) + " for writing");
    return fail("cannot write " + quoted_path(path) + ": " + exchange_error_text(error));
}

int write_exchange(const std::string &path, const std::string &content) {
    bool opened = false;
    const int error = write_exchange_file(path.c_str(), content.data(), content.size(), &opened);
    return report_write(path, error, opened);
}

int read_state(const std::string &path) {
    std::string content;
    const int status = load_exchange(path, content);
    if (status == exchange_refused) {
        refused(path, status);
        return state_refused;
    }
    if (status != 0)
        return state_unreadable;
    std::size_t at = 0;
    int state;
    if (parse_int(next_word(content, at), state) != 0)
        return state_unreadable;
    return state;
}

int write_state(const std::string &path, int state) {
    const std::string text = std::to_string(state);
    bool opened = false;
    const int error = write_state_file(path.c_str(), (path + ".selector").c_str(), text.data(),
                                       text.size(), &opened);
    return report_write(path, error, opened);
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
    if (read_exchange(path, content) != 0)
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
    return write_exchange(path, text);
}

std::vector<int> identities_of(const population &set) {
    std::vector<int> ids;
    for (const individual &x : set)
        ids.push_back(x.id);
    return ids;
}

int mark_taken(const std::string &path) { return write_exchange(path, "0"); }

} // namespace selector
