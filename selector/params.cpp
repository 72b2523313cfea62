/*
 * Turns the two parameter files into structs by splitting the text into words and checking each
 * value as it is met. The selector's own file holds pairs in any order, which set_one hands to a
 * setter for the value's type; the common file has its keywords at fixed positions. The first
 * fault ends a parse through fail(), and the read functions then put the path before that reason.
 */
#include "params.h"

#include "error.h"
#include "exchange.h"
#include "text.h"

#include <map>
#include <vector>

namespace selector {

// The newline that ends a comment is kept, so the words on either side of it stay apart. A '#'
// inside a word starts a comment too: "trace a#b" leaves "trace a".
static std::string strip_comments(const std::string &text) {
    std::string kept;
    bool in_comment = false;
    for (char c : text) {
        if (c == '#')
            in_comment = true;
        else if (c == '\n')
            in_comment = false;
        if (!in_comment)
            kept += c;
    }
    return kept;
}

static int bad_value(const std::string &keyword, const std::string &value, const char *wanted) {
    return fail("keyword " + quoted(keyword) + " needs " + wanted + ", got " +
                (value.empty() ? "nothing" : quoted(value)));
}

// Here least both sets the bound and picks the wording, which covers only 0 and 1; another bound
// needs its own message.
static int set_count(const std::string &keyword, const std::string &value, int least, int &out) {
    int parsed;
    if (parse_int(value, parsed) != 0 || parsed < least)
        return bad_value(keyword, value,
                         least == 0 ? "a whole number of 0 or more"
                                    : "a whole number of 1 or more");
    out = parsed;
    return 0;
}

static int set_switch(const std::string &keyword, const std::string &value, bool &out) {
    if (value != "0" && value != "1")
        return bad_value(keyword, value, "0 or 1");
    out = value == "1";
    return 0;
}

static int set_archive(const std::string &keyword, const std::string &value, archive_kind &out) {
    if (value == "semo")
        out = archive_kind::nondominated;
    else if (value == "nsga2")
        out = archive_kind::crowding;
    else
        return bad_value(keyword, value, "'semo' or 'nsga2'");
    return 0;
}

static int set_seconds(const std::string &keyword, const std::string &value, double &out) {
    double parsed;
    if (parse_double(value, parsed) != 0 || parsed <= 0)
        return bad_value(keyword, value, "a number of seconds above 0");
    out = parsed;
    return 0;
}

// Parses straight into out, which is a field of the local p in parse_selector_params and is
// dropped with it on failure.
static int set_seed(const std::string &keyword, const std::string &value, std::uint64_t &out) {
    if (parse_uint64(value, out) != 0)
        return bad_value(keyword, value, "a whole number from 0 to 18446744073709551615");
    return 0;
}

// A path goes to the system as a C string, which a NUL byte would cut short.
static int set_path(const std::string &keyword, const std::string &value, std::string &out) {
    if (value.find('\0') != std::string::npos)
        return bad_value(keyword, value, "a path without a NUL byte");
    out = value;
    return 0;
}

static int set_one(selector_params &p, const std::string &keyword, const std::string &value) {
    if (keyword == "seed")
        return set_seed(keyword, value, p.seed);
    if (keyword == "algorithm")
        return set_archive(keyword, value, p.archive);
    if (keyword == "length")
        return set_count(keyword, value, 1, p.length);
    if (keyword == "maxgen")
        return set_count(keyword, value, 0, p.maxgen);
    if (keyword == "stop_on_front")
        return set_switch(keyword, value, p.stop_on_front);
    if (keyword == "reset_after")
        return set_count(keyword, value, 0, p.reset_after);
    if (keyword == "resets")
        return set_count(keyword, value, 0, p.resets);
    if (keyword == "timeout")
        return set_seconds(keyword, value, p.timeout);
    if (keyword == "trace")
        return set_path(keyword, value, p.trace);
    return fail("unknown keyword " + quoted(keyword) + " (with value " + quoted(value) + ")");
}

int parse_selector_params(const std::string &text, selector_params &params) {
    std::vector<std::string> words = split_words(strip_comments(text));
    std::map<std::string, int> seen;
    selector_params p;
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const std::string &keyword = words[i];
        // An odd number of words leaves the last keyword alone: with 3 words, i = 2 and i + 1
        // equals the size.
        if (i + 1 == words.size())
            return fail("keyword " + quoted(keyword) + " has no value");
        // The lookup creates a count of 0 at the first sight of a keyword, so only a second sight
        // finds more than 0. The check for length below reads the same map.
        if (seen[keyword]++ > 0)
            return fail("keyword " + quoted(keyword) + " is given twice");
        if (set_one(p, keyword, words[i + 1]) != 0)
            return 1;
    }
    if (seen.count("length") == 0)
        return fail("keyword 'length' is missing: the selector needs the bit count");
    // Tested after the loop because the two keywords may come in either order. The reverse,
    // reset_after without resets, is accepted.
    if (p.resets > 0 && p.reset_after == 0)
        return fail("keyword 'resets' is " + std::to_string(p.resets) +
                    " but 'reset_after' is 0: say after how many generations to reset");
    // The caller's params change only here, so a failed parse leaves them as they were.
    params = p;
    return 0;
}

static int with_path(const std::string &path, int status) {
    // The new message is built in full, old reason included, before fail() replaces that reason.
    if (status != 0)
        return fail(shown(path) + ": " + last_error());
    return 0;
}

int read_selector_params(const std::string &path, selector_params &params) {
    std::string text;
    if (read_file(path, text) != 0)
        return 1;
    return with_path(path, parse_selector_params(text, params));
}

int parse_common_params(const std::string &text, common_params &params) {
    static const char *const keywords[] = {"alpha", "mu", "lambda", "dim"};
    std::vector<std::string> words = split_words(text);
    int values[4];
    for (int k = 0; k < 4; ++k) {
        // Keyword k stands at word 2k and its value right after: lambda, k = 2, is word 4 with its
        // value at word 5.
        std::size_t at = 2 * static_cast<std::size_t>(k);
        if (at >= words.size() || words[at] != keywords[k])
            return fail("expected keyword " + quoted(keywords[k]) + ", got " +
                        (at < words.size() ? quoted(words[at]) : "the end of the file"));
        // A missing value becomes an empty string, which bad_value reports as "nothing".
        std::string value = at + 1 < words.size() ? words[at + 1] : "";
        if (parse_int(value, values[k]) != 0 || values[k] < 1)
            return bad_value(keywords[k], value, "a whole number of 1 or more");
    }
    if (values[3] != 2)
        return fail("keyword 'dim' is " + std::to_string(values[3]) +
                    ", but this selector handles two objectives only");
    // Filled by position, so the keywords array and the fields of common_params must keep the same
    // order.
    params = {values[0], values[1], values[2], values[3]};
    return 0;
}

int read_common_params(const std::string &path, common_params &params) {
    std::string text;
    // The reason from read_exchange already names the path, so only parse failures go through
    // with_path.
    if (read_exchange(path, text) != 0)
        return 1;
    return with_path(path, parse_common_params(text, params));
}

} // namespace selector
