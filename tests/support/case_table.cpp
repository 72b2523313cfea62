/*
 * Turns a table file into rows of decoded fields. read_table() loads the whole file, walks its
 * lines and passes each raw field to unescape(), whose exceptions pass through to the caller.
 * Fields are split before they are decoded, so an escaped tab becomes part of a field and does not
 * end it.
 */
#include "case_table.h"

#include "test_util.h"

#include <map>
#include <sstream>
#include <stdexcept>

namespace test_util {

static bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

static std::string unescape(const std::string &field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        char c = field[++i];
        // Only lower-case digits count: \x0a gives byte 10, while \x0A falls through to the
        // unknown escape below.
        if (c == 'x' && i + 2 < field.size() && lower_hex(field[i + 1]) &&
            lower_hex(field[i + 2])) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c == '*') {
            std::size_t end = field.find(';', i);
            if (end == std::string::npos || out.empty())
                throw std::runtime_error("bad repeat in " + field);
            std::size_t times = std::stoul(field.substr(i + 1, end - i - 1));
            // The byte stands in out once already, so a\*3; appends two more and gives aaa.
            out.append(times - 1, out.back());
            i = end;
        } else {
            static const std::map<char, char> named = {
                {'\\', '\\'}, {'t', '\t'}, {'n', '\n'}, {'r', '\r'}};
            if (named.count(c) == 0)
                throw std::runtime_error("unknown escape in " + field);
            out += named.at(c);
        }
    }
    return out;
}

std::vector<table_row> read_table(const std::string &path) {
    std::istringstream lines(read_file(path));
    std::vector<table_row> rows;
    std::string line;
    // Skipped lines are counted too, so number stays the line in the file.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        table_row r{number, {}};
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            r.fields.push_back(unescape(line.substr(at, tab - at)));
        // The rest after the last tab is a field even when empty.
        r.fields.push_back(unescape(line.substr(at)));
        rows.push_back(r);
    }
    return rows;
}

std::string protocol_table(const std::string &name) { return PROTOCOL_DIR "/" + name; }

} // namespace test_util
