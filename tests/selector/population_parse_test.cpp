// The population and state readers against plain references written from the layout of the
// files: split into words on the blanks, then read word by word. Random and hostile files must
// give the same records or the same refusal, byte for byte.

#include "error.h"
#include "exchange.h"
#include "identity_set.h"
#include "random.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string_view>

#include "test_util.h"

using namespace selector;
using test_util::TempDir;

namespace {

std::vector<std::string> reference_words(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += c;
        else if (!word.empty())
            words.push_back(word), word.clear();
    }
    return words;
}

// "T", count records "id f1 f2", "END": the head first, then END in its place, then each
// record in turn, the first fault refused.
int reference_population(const std::string &path, const std::string &text, int count,
                         population &out) {
    const std::string at_path = "population file " + quoted_path(path) + ": ";
    const std::vector<std::string> w = reference_words(text);
    int head;
    if (w.empty() || parse_int(w[0], head) != 0)
        return fail(at_path + "no count of numbers at its head");
    const long long numbers = 3LL * count;
    if (head != numbers)
        return fail(at_path + "head " + std::to_string(head) + ", expected " +
                    std::to_string(numbers) + " for " + std::to_string(count) + " individuals");
    const std::size_t end_at = 1 + 3 * static_cast<std::size_t>(count);
    if (w.size() <= end_at || w[end_at] != "END")
        return fail(at_path + "no END after " + std::to_string(count) + " records");
    population read;
    std::set<int> seen;
    for (std::size_t at = 1; at < end_at; at += 3) {
        individual x;
        if (parse_int(w[at], x.id) != 0 || parse_double(w[at + 1], x.f1) != 0 ||
            parse_double(w[at + 2], x.f2) != 0)
            return fail(at_path + "bad record " +
                        quoted(w[at] + " " + w[at + 1] + " " + w[at + 2]));
        if (x.id < 0 || !seen.insert(x.id).second)
            return fail(at_path + "identity " + std::to_string(x.id) +
                        " is negative or listed twice");
        read.push_back(x);
    }
    out = read;
    return 0;
}

// Words and blanks that have split readers: the six blanks and bytes that look like blanks
// elsewhere (NUL, 0x85, 0xa0), signs, exponents, out-of-range and non-finite numbers, repeated
// and negative identities, END in other cases and glued to a number.
std::string hostile_word() {
    using namespace std::literals;
    static const std::string_view words[] = {"0"sv,
                                             "1"sv,
                                             "2"sv,
                                             "7"sv,
                                             "-1"sv,
                                             "+3"sv,
                                             "2147483647"sv,
                                             "2147483648"sv,
                                             "-0"sv,
                                             "1.5"sv,
                                             "7.000000E+000"sv,
                                             "1e308"sv,
                                             "1e309"sv,
                                             "4.9e-324"sv,
                                             "1e-400"sv,
                                             "nan"sv,
                                             "inf"sv,
                                             "x"sv,
                                             "END"sv,
                                             "end"sv,
                                             "ENDx"sv,
                                             "+-1"sv,
                                             "0x10"sv,
                                             "\x1b[2J"sv,
                                             "1\0002"sv,
                                             "\xa0"sv,
                                             "\x85"sv,
                                             "1\xa0"sv};
    std::string word(words[random_below(std::size(words))]);
    // Small identities, so that some repeat.
    if (word == "1")
        return std::to_string(random_below(12));
    if (random_below(40) == 0)
        word = std::string(1 + random_below(100), '9');
    return word;
}

std::string hostile_blank() {
    static const char *const blanks[] = {" ", " ", "\n", "\t", "\v", "\f", "\r", "\r\n", "  \n "};
    return blanks[random_below(std::size(blanks))];
}

// Mostly a file of count good records, with now and then a word replaced or dropped, a record
// added, END moved, or the file cut.
std::string hostile_file(int count) {
    std::vector<std::string> w;
    w.push_back(random_below(8) == 0 ? hostile_word() : std::to_string(3 * count));
    for (int k = 0; k < count; ++k) {
        w.push_back(std::to_string(random_below(4 * count + 2)));
        w.push_back(std::to_string(random_below(20)) + ".000000E+000");
        w.push_back(std::to_string(random_below(20)));
    }
    w.push_back("END");
    for (int changes = static_cast<int>(random_below(4)); changes > 0; --changes) {
        const std::size_t at = random_below(w.size());
        switch (random_below(4)) {
        case 0:
            w[at] = hostile_word();
            break;
        case 1:
            w.erase(w.begin() + at);
            break;
        default:
            w.insert(w.begin() + at, hostile_word());
        }
        if (w.empty())
            break;
    }
    std::string text = random_below(3) == 0 ? hostile_blank() : "";
    for (const std::string &word : w)
        text += word + hostile_blank();
    if (random_below(4) == 0)
        text += hostile_word() + hostile_blank() + hostile_word();
    if (random_below(10) == 0)
        text.resize(random_below(text.size() + 1));
    return text;
}

bool same_records(const population &a, const population &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].id != b[k].id || std::memcmp(&a[k].f1, &b[k].f1, sizeof(double)) != 0 ||
            std::memcmp(&a[k].f2, &b[k].f2, sizeof(double)) != 0)
            return false;
    return true;
}

} // namespace

// A new file for every case: on an ext4 disk a rewrite waits for the device to discard the blocks.
TEST(PopulationParse, MatchesTheReferenceOnHostileFiles) {
    TempDir dir;
    random_seed(2501);
    int accepted = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        const int count = static_cast<int>(random_below(6));
        const std::string text = hostile_file(count), name = "var" + std::to_string(trial),
                          path = dir.file(name);
        dir.put(name, text);
        population got, want;
        const int status = read_population(path, count, got);
        const std::string message = status != 0 ? last_error() : "";
        const int want_status = reference_population(path, text, count, want);
        const std::string want_message = want_status != 0 ? last_error() : "";
        ASSERT_EQ(status, want_status) << shown(text) << " count " << count;
        ASSERT_EQ(message, want_message) << shown(text) << " count " << count;
        if (status == 0) {
            ASSERT_TRUE(same_records(got, want)) << shown(text);
            ++accepted;
        }
    }
    // The files must reach the records, not only the head and END.
    EXPECT_GT(accepted, 600);
}

TEST(PopulationParse, MatchesTheReferenceOnLargeFilesAndCounts) {
    TempDir dir;
    const std::string path = dir.file("var");
    random_seed(2502);
    // 1,000 and 5,000 records, and a count far above what the file holds.
    for (int count : {1000, 5000, 700000000}) {
        for (int trial = 0; trial < 6; ++trial) {
            const std::string text = hostile_file(count == 700000000 ? 3 : count);
            dir.put("var", text);
            population got, want;
            const int status = read_population(path, count, got);
            const std::string message = status != 0 ? last_error() : "";
            ASSERT_EQ(status, reference_population(path, text, count, want)) << count;
            if (status != 0)
                ASSERT_EQ(message, last_error()) << count;
            else
                ASSERT_TRUE(same_records(got, want)) << count;
        }
    }
}

TEST(StateParse, MatchesTheReferenceOnHostileFiles) {
    TempDir dir;
    random_seed(2503);
    for (int trial = 0; trial < 3000; ++trial) {
        std::string text = random_below(3) == 0 ? hostile_blank() : "";
        for (int k = static_cast<int>(random_below(3)); k > 0; --k)
            text += hostile_word() + hostile_blank();
        const std::string name = "sta" + std::to_string(trial), path = dir.file(name);
        dir.put(name, text);
        const std::vector<std::string> w = reference_words(text);
        int want = -1;
        if (w.empty() || parse_int(w[0], want) != 0)
            want = -1;
        ASSERT_EQ(read_state(path), want) << shown(text);
    }
}

// Past the room it was made for the set grows and still tells every repeat, for the runs of
// consecutive identities the variator hands out and for scattered and negative ones.
TEST(IdentitySet, TellsRepeatsPastItsRoom) {
    for (int spread : {1, 7919, -104729}) {
        identity_set seen(1);
        for (int k = 0; k < 5000; ++k)
            ASSERT_TRUE(seen.insert(k * spread)) << k * spread;
        for (int k = 0; k < 5000; ++k)
            ASSERT_FALSE(seen.insert(k * spread)) << k * spread;
        ASSERT_TRUE(seen.insert(5000 * spread + 1));
    }
}
