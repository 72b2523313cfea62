/*
 * Turns log lines into short strings that a test can compare, and builds a pattern for a failed
 * assertion's report. log_entries splits the file into lines and keeps what log_entry makes of
 * each, while log_entry peels off the date, the optional unit and the line number from the left,
 * using fixed offsets.
 */
#include "error_log.h"

#include <cctype>
#include <sstream>

#include "test_util.h"

namespace test_util {

/* "dd.mm.yyyy hh:mm:ss", the date every entry begins with; checked by hand, since a log that a
   faulty peer makes grow by thousands of entries a second is read again and again. */
static bool dated(const std::string &line) {
    static const char pattern[] = "00.00.0000 00:00:00";
    if (line.size() < sizeof pattern - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof pattern; ++i)
        if (pattern[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                              : line[i] != pattern[i])
            return false;
    return true;
}

std::optional<std::string> log_entry(const std::string &line) {
    if (line.empty())
        return std::nullopt;
    if (!dated(line))
        return "malformed: " + line;
    // dated has already matched 19 characters, so this substr cannot throw.
    std::string rest = line.substr(19), unit = "-";
    if (rest.rfind(" in file ", 0) == 0) {
        // " in file " is nine characters long, so the unit starts at 9 and ends at the next blank,
        // which stays as the start of " at line ".
        std::size_t end = rest.find(' ', 9);
        if (end == std::string::npos)
            return "malformed: " + line;
        unit = rest.substr(9, end - 9);
        rest = rest.substr(end);
    }
    std::size_t colon = rest.find(": ");
    if (rest.rfind(" at line ", 0) != 0 || colon == std::string::npos ||
        rest.find_first_not_of("0123456789", 9) != colon)
        return "malformed: " + line;
    return unit + ": " + rest.substr(colon + 2);
}

std::vector<std::string> log_entries(const std::string &path) {
    std::vector<std::string> entries;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line))
        if (auto entry = log_entry(line))
            entries.push_back(*entry);
    return entries;
}

std::string escape_regex(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string assertion_regex(const std::string &condition, const std::string &unit) {
    return "(^|\n)Assertion failed: " + escape_regex(condition) + ", file " + escape_regex(unit) +
           ", line [0-9]+\n$";
}

} // namespace test_util
