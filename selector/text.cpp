/*
 * Moves whole files between disk and strings, cuts text into words, turns words into numbers and
 * makes words and paths printable for messages. The file functions report through fail(), with the
 * path quoted by the helpers at the end. The number parsers only return 1 and leave the message to
 * their caller, who knows what the word was meant to be. They set the caller's value only on
 * success, so a default survives a bad word.
 */
#include "text.h"

#include "error.h"
#include "protocol_limits.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace selector {

// Closes the file on every early return. The result of fclose is lost here, which does for reading
// but not for writing, so put_file closes by hand.
struct file_closer {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// A file is read in pieces of a page, the unit the kernel hands over.
enum { read_piece = 4096 };

int read_file(const std::string &path, std::string &content) {
    file_handle fp(std::fopen(path.c_str(), "rb"));
    if (!fp)
        return fail("cannot open " + quoted_path(path) + " for reading");
    content.clear();
    char buffer[read_piece];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0)
        content.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // After an error, content holds the part read so far.
    if (std::ferror(fp.get()))
        return fail("cannot read " + quoted_path(path));
    return 0;
}

static int put_file(const std::string &path, const std::string &content, const char *mode) {
    file_handle fp(std::fopen(path.c_str(), mode));
    if (!fp)
        return fail("cannot open " + quoted_path(path) + " for writing");
    int error = 0;
    // errno is saved at once because fclose may change it, and the first error is the one
    // reported. The close below goes through release(), so that the handle does not close the file
    // a second time.
    if (std::fwrite(content.data(), 1, content.size(), fp.get()) != content.size())
        error = errno;
    // Closing flushes; a full disk often shows up only here.
    if (std::fclose(fp.release()) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return fail("cannot write " + quoted_path(path) + ": " + std::strerror(error));
    return 0;
}

int write_file(const std::string &path, const std::string &content) {
    return put_file(path, content, "wb");
}

int append_file(const std::string &path, const std::string &content) {
    return put_file(path, content, "ab");
}

// The blanks of the C locale, the only one the selector runs in, without a call per byte.
static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The view points into text, which must outlive it. Each call leaves at just behind the word: in
// "12  ab" the calls from 0 give "12" (at 2), "ab" (at 6) and then an empty word, the sign of the
// end. at must not start beyond the text's size, or substr throws.
std::string_view next_word(std::string_view text, std::size_t &at) {
    std::size_t i = at;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i]))
        ++i;
    at = i;
    return text.substr(start, i - start);
}

std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (std::string_view word; !(word = next_word(text, at)).empty();)
        words.emplace_back(word);
    return words;
}

template <typename T> static int parse_whole(std::string_view word, T &value) {
    const char *first = word.data();
    const char *last = first + word.size();
    // from_chars refuses a leading '+', which the exchange files may carry.
    if (first != last && *first == '+') {
        // After a skipped '+' from_chars would still accept a '-', so "+-5" has to be refused
        // here.
        ++first;
        if (first != last && *first == '-')
            return 1;
    }
    T parsed{};
    auto [end, error] = std::from_chars(first, last, parsed);
    // The number must fill the whole word: "12x" stops early and fails, and so does a value out of
    // T's range, such as 2147483648 for a 32-bit int.
    if (error != std::errc() || end != last || word.empty())
        return 1;
    value = parsed;
    return 0;
}

int parse_int(std::string_view word, int &value) { return parse_whole(word, value); }

int parse_uint64(std::string_view word, std::uint64_t &value) {
    if (!word.empty() && word[0] == '-')
        return 1;
    return parse_whole(word, value);
}

int parse_double(std::string_view word, double &value) {
    double parsed = 0;
    // from_chars reads "inf" and "nan" as doubles, so they are turned away here.
    if (parse_whole(word, parsed) != 0 || !std::isfinite(parsed))
        return 1;
    value = parsed;
    return 0;
}

std::string shown(const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would index hex below its
        // start. A line feed, 10, becomes \x0a; a backslash is doubled so that it cannot pass for
        // such an escape.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// Built by appending: g++ 12 warns falsely on "'" + a temporary string.
static std::string in_quotes(const std::string &text, const std::string &after = "") {
    std::string out(1, '\'');
    out += shown(text);
    out += after;
    out += '\'';
    return out;
}

std::string quoted(const std::string &word) {
    const std::size_t limit = message_word_limit;
    if (word.size() <= limit)
        return in_quotes(word);
    // The limit counts raw bytes before escaping, so the shown text can be up to four times as
    // long. The size given is that of the whole word.
    return in_quotes(word.substr(0, limit), "...") + " (" + std::to_string(word.size()) + " bytes)";
}

std::string quoted_path(const std::string &path) { return in_quotes(path); }

} // namespace selector
