#include "text.h"

#include "error.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace selector {

struct file_closer {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// A file is read in pieces of a page, the unit the kernel hands over.
enum { read_piece = 4096 };

int read_file(const std::string &path, std::string &content) {
    file_handle fp(std::fopen(path.c_str(), "rb"));
    if (!fp)
        return fail("cannot open " + quoted(path) + " for reading");
    content.clear();
    char buffer[read_piece];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0)
        content.append(buffer, got);
    if (std::ferror(fp.get()))
        return fail("cannot read " + quoted(path));
    return 0;
}

static int put_file(const std::string &path, const std::string &content, const char *mode) {
    file_handle fp(std::fopen(path.c_str(), mode));
    if (!fp)
        return fail("cannot open " + quoted(path) + " for writing");
    int error = 0;
    if (std::fwrite(content.data(), 1, content.size(), fp.get()) != content.size())
        error = errno;
    // Closing flushes; a full disk often shows up only here.
    if (std::fclose(fp.release()) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return fail("cannot write " + quoted(path) + ": " + std::strerror(error));
    return 0;
}

int write_file(const std::string &path, const std::string &content) {
    return put_file(path, content, "wb");
}

int append_file(const std::string &path, const std::string &content) {
    return put_file(path, content, "ab");
}

std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

template <typename T> static int parse_whole(const std::string &word, T &value) {
    const char *first = word.data();
    const char *last = first + word.size();
    // from_chars refuses a leading '+', which the exchange files may carry.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return 1;
    }
    T parsed{};
    auto [end, error] = std::from_chars(first, last, parsed);
    if (error != std::errc() || end != last || word.empty())
        return 1;
    value = parsed;
    return 0;
}

int parse_int(const std::string &word, int &value) { return parse_whole(word, value); }

int parse_uint64(const std::string &word, std::uint64_t &value) {
    if (!word.empty() && word[0] == '-')
        return 1;
    return parse_whole(word, value);
}

int parse_double(const std::string &word, double &value) {
    double parsed = 0;
    if (parse_whole(word, parsed) != 0 || !std::isfinite(parsed))
        return 1;
    value = parsed;
    return 0;
}

std::string quoted(const std::string &word) { return "'" + word + "'"; }

} // namespace selector
