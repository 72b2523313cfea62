// Whole-file text input and output, and the parsing of single words.
//
// Every file is opened, used and closed within one call, so nothing stays open
// between the turns of the protocol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace selector {

int read_file(const std::string &path, std::string &content);
int write_file(const std::string &path, const std::string &content);
int append_file(const std::string &path, const std::string &content);

// White space is the six ASCII blanks (space, \t, \n, \v, \f, \r) of any kind and amount.
// The next word of text from at on, or an empty view when only blanks are left; at moves to
// the end of the word. The view points into text.
std::string_view next_word(std::string_view text, std::size_t &at);

// Every word of text, as strings of their own.
std::vector<std::string> split_words(const std::string &text);

// Each parser takes the whole word or nothing: "12x" is no integer.
int parse_int(std::string_view word, int &value);
int parse_uint64(std::string_view word, std::uint64_t &value);
int parse_double(std::string_view word, double &value);

// Text for a message, whatever bytes it holds: the backslash and every byte outside printable
// ASCII (control bytes, terminal escapes, NUL) are shown as escapes, "\\" and "\xhh".
std::string shown(const std::string &text);

// A word read from a file or the command line, shown and wrapped in single quotes for a
// message; a word longer than message_word_limit is cut there and its length said.
std::string quoted(const std::string &word);

// A path, shown whole and wrapped in single quotes.
std::string quoted_path(const std::string &path);

} // namespace selector
