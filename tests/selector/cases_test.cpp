// The shared case tables of protocol/cases/ against the reference selector; the Python tests
// read the same files.

#include "error.h"
#include "exchange.h"
#include "outfile.h"
#include "params.h"
#include "protocol_trace.h"
#include "text.h"
#include "trace.h"

#include <gtest/gtest.h>

#include "case_table.h"
#include "test_util.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

using namespace selector;
using test_util::TempDir;

namespace {

// The rows of a table that hold for the reference selector: those without a last column
// naming the one side they hold for, or naming this one.
using row = test_util::table_row;

// Loads one case table and keeps the rows meant for this side. The checks are EXPECT, not ASSERT,
// because a fatal gtest assertion can only be used in a function returning void.
std::vector<row> load(const std::string &name, std::size_t width) {
    std::vector<row> rows;
    for (row r : test_util::read_table(test_util::protocol_table("cases/" + name))) {
        EXPECT_TRUE(r.fields.size() == width || r.fields.size() == width + 1)
            << name << ":" << r.line;
        if (r.fields.size() == width || r.fields[width] == "c++") {
            // Drops the side column, so every row handed out has exactly width fields.
            // expect_outcome counts from the end of the row and would otherwise take the side for
            // the detail.
            r.fields.resize(width);
            rows.push_back(r);
        }
    }
    // Without this, a table whose rows were all filtered out would let its test pass with nothing
    // checked.
    EXPECT_FALSE(rows.empty()) << "no cases in " << name;
    return rows;
}

// A macro and not a function: SCOPED_TRACE lasts until the end of the scope it stands in, so it
// must expand inside the caller's loop body to label that row's failures.
#define TABLE_ROW(name, r) SCOPED_TRACE(std::string(name) + ":" + std::to_string((r).line))

// "key=value key=value"
std::map<std::string, std::string> fields(const std::string &detail) {
    // Each item is cut at its first '=', so a value may itself contain '='. A repeated key keeps
    // its last value.
    std::map<std::string, std::string> out;
    for (const std::string &item : split_words(detail)) {
        std::size_t eq = item.find('=');
        out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

// The overload is chosen by the type of actual. A plain int converts equally well to all three
// types and would be ambiguous, hence the casts to long long at the callers. The unsigned overload
// covers values above the signed range, such as 18446744073709551615.
bool same(const std::string &expected, long long actual) { return std::stoll(expected) == actual; }
bool same(const std::string &expected, std::uint64_t actual) {
    return std::stoull(expected) == actual;
}
bool same(const std::string &expected, double actual) {
    // An exact comparison with no tolerance: the parsed value must be the very double that strtod
    // gives for the expected text.
    return std::strtod(expected.c_str(), nullptr) == actual;
}

TEST(Cases, Words) {
    for (const row &r : load("words.tsv", 3)) {
        TABLE_ROW("words.tsv", r);
        const std::string &kind = r.fields[0], &word = r.fields[1], &value = r.fields[2];
        bool refused = value == "refused";
        if (kind == "int") {
            int got = 0;
            ASSERT_EQ(parse_int(word, got), refused ? 1 : 0);
            // The test for refused must come first: stoll throws on a word that is not a number,
            // so same may not be called with "refused".
            EXPECT_TRUE(refused || same(value, static_cast<long long>(got))) << got;
        } else if (kind == "uint64") {
            std::uint64_t got = 0;
            ASSERT_EQ(parse_uint64(word, got), refused ? 1 : 0);
            EXPECT_TRUE(refused || same(value, got)) << got;
        } else {
            // Reached for every other kind, so a misspelled kind in the table fails here instead
            // of being tested as a real.
            ASSERT_EQ(kind, "double");
            double got = 0;
            ASSERT_EQ(parse_double(word, got), refused ? 1 : 0);
            EXPECT_TRUE(refused || same(value, got)) << got;
        }
    }
}

TEST(Cases, MessagesShowWordsAndPaths) {
    for (const row &r : load("quoted.tsv", 3)) {
        TABLE_ROW("quoted.tsv", r);
        EXPECT_EQ(r.fields[0] == "word" ? quoted(r.fields[1]) : quoted_path(r.fields[1]),
                  r.fields[2]);
    }
}

TEST(Cases, StateFile) {
    TempDir dir;
    for (const row &r : load("state.tsv", 2)) {
        TABLE_ROW("state.tsv", r);
        dir.put("sta", r.fields[0]);
        EXPECT_EQ(read_state(dir.file("sta")), std::stoi(r.fields[1]));
    }
}

TEST(Cases, IdentityFiles) {
    TempDir dir;
    for (const row &r : load("identities.tsv", 2)) {
        TABLE_ROW("identities.tsv", r);
        std::vector<int> ids;
        for (const std::string &w : split_words(r.fields[0]))
            ids.push_back(std::stoi(w));
        ASSERT_EQ(write_identities(dir.file("sel"), ids), 0) << last_error();
        EXPECT_EQ(dir.get("sel"), r.fields[1]);
    }
}

// A row's outcome: the exact message of a refusal, or the values listed, through check.
void expect_outcome(const row &r, int status,
                    const std::function<bool(const std::string &, const std::string &)> &check) {
    // Counted from the end, so tables with different numbers of leading input columns share this
    // function: the outcome is field 1 of a three-column row and field 2 of a four-column one.
    const std::string &outcome = r.fields[r.fields.size() - 2], &detail = r.fields.back();
    if (outcome == "refuses") {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(last_error(), detail);
        return;
    }
    ASSERT_EQ(outcome, "accepts");
    // A fatal failure leaves only this helper; the calling test goes on with its next row.
    ASSERT_EQ(status, 0) << last_error();
    // Only the keys the row lists are compared; a parameter it leaves out is not checked.
    for (const auto &[key, value] : fields(detail))
        EXPECT_TRUE(check(key, value)) << key << "=" << value;
}

bool selector_value(const selector_params &p, const std::string &key, const std::string &value) {
    if (key == "seed")
        return same(value, p.seed);
    if (key == "algorithm")
        return value == (p.archive == archive_kind::crowding ? "nsga2" : "semo");
    if (key == "stop_on_front")
        return value == (p.stop_on_front ? "1" : "0");
    if (key == "timeout")
        return same(value, p.timeout);
    if (key == "trace")
        return value == p.trace;
    const std::map<std::string, int> counts = {{"length", p.length},
                                               {"maxgen", p.maxgen},
                                               {"reset_after", p.reset_after},
                                               {"resets", p.resets}};
    // An unknown key gives false and so fails the row; the count test also keeps at() from
    // throwing.
    return counts.count(key) && same(value, static_cast<long long>(counts.at(key)));
}

TEST(Cases, SelectorParams) {
    for (const row &r : load("selector_params.tsv", 3)) {
        TABLE_ROW("selector_params.tsv", r);
        // Fresh for each row, so no value parsed from one row can satisfy the next.
        selector_params p;
        int status = parse_selector_params(r.fields[0], p);
        expect_outcome(r, status, [&](const std::string &key, const std::string &value) {
            return selector_value(p, key, value);
        });
    }
}

TEST(Cases, CommonParams) {
    for (const row &r : load("cfg.tsv", 3)) {
        TABLE_ROW("cfg.tsv", r);
        common_params c;
        int status = parse_common_params(r.fields[0], c);
        const std::map<std::string, int> values = {
            {"alpha", c.alpha}, {"mu", c.mu}, {"lambda", c.lambda}, {"dim", c.dim}};
        expect_outcome(r, status, [&](const std::string &key, const std::string &value) {
            return values.count(key) && same(value, static_cast<long long>(values.at(key)));
        });
    }
}

// Records "id:f1:f2 ...".
population members(const std::string &detail) {
    population out;
    // Taken by value because the colons are overwritten: "3:1:0.5" becomes "3 1 0.5", then
    // identity 3 with objectives 1 and 0.5. All three parts must be present.
    for (std::string record : split_words(detail)) {
        std::replace(record.begin(), record.end(), ':', ' ');
        std::vector<std::string> v = split_words(record);
        out.push_back({std::stoi(v[0]), std::strtod(v[1].c_str(), nullptr),
                       std::strtod(v[2].c_str(), nullptr)});
    }
    return out;
}

bool same_members(const population &a, const population &b) {
    // Sizes are compared first because this form of std::equal takes no end for b and would read
    // past a shorter one. Order counts: the same members in another order differ.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const individual &x, const individual &y) {
               return x.id == y.id && same_objectives(x, y);
           });
}

// A row of a file's table (content, outcome, detail last) that refuses: its message, where
// {path} stands for the path as the reader shows it, checked. False for a row that accepts.
bool checked_refusal(row &r, int status, const std::string &shown_path) {
    if (r.fields[2] != "refuses")
        return false;
    std::string &detail = r.fields[3];
    // Replaces the six characters of the first "{path}" in the row itself, which is why callers
    // loop over copies. Every refusing row must contain the mark, since replace throws when find
    // returns npos.
    detail.replace(detail.find("{path}"), 6, shown_path);
    // The empty check is never called: expect_outcome returns early on "refuses", the only outcome
    // that gets here.
    expect_outcome(r, status, nullptr);
    return true;
}

TEST(Cases, PopulationFiles) {
    TempDir dir;
    const std::string path = dir.file("var");
    for (row r : load("population.tsv", 4)) {
        TABLE_ROW("population.tsv", r);
        dir.put("var", r.fields[1]);
        population read;
        int status = read_population(path, std::stoi(r.fields[0]), read);
        // The return value tells what the row expects, not whether the reader met it; a mismatch
        // has already been reported inside.
        if (checked_refusal(r, status, path))
            continue;
        ASSERT_EQ(status, 0) << last_error();
        EXPECT_TRUE(same_members(read, members(r.fields[3])));
    }
}

TEST(Cases, OutputFiles) {
    TempDir dir;
    const std::string path = dir.file("output.txt");
    for (row r : load("output.tsv", 4)) {
        TABLE_ROW("output.tsv", r);
        dir.put("output.txt", r.fields[1]);
        int length = std::stoi(r.fields[0]);
        population read;
        const int status = read_output_file(path, length, read);
        if (checked_refusal(r, status, shown(path)))
            continue;
        ASSERT_EQ(status, 0) << last_error();
        const std::string &detail = r.fields[3];
        // The detail is a length, then optional records. For "length=5 1:2:3" the space is at 8,
        // giving "length=5" and "1:2:3".
        const std::size_t records = detail.find(' ');
        EXPECT_EQ("length=" + std::to_string(length), detail.substr(0, records));
        // With no space, npos + 1 would wrap to 0 and pass the length item to members as a record,
        // so that case is handled apart.
        EXPECT_TRUE(same_members(
            read, members(records == std::string::npos ? "" : detail.substr(records + 1))));
    }
}

TEST(Cases, TraceLines) {
    TempDir dir;
    const std::string path = dir.file("trace.csv");
    for (const row &r : load("trace.tsv", 6)) {
        TABLE_ROW("trace.tsv", r);
        // Started again for each row on the same path: the comparison below expects the header and
        // this row's line alone, with nothing left from earlier rows.
        ASSERT_EQ(trace_start(path), 0) << last_error();
        ASSERT_EQ(trace_generation(path, std::stoi(r.fields[0]), std::stoi(r.fields[1]),
                                   members(r.fields[4]), std::stoi(r.fields[2]),
                                   std::strtod(r.fields[3].c_str(), nullptr)),
                  0)
            << last_error();
        // The whole file is compared, so the last column must also hold whatever line end
        // trace_generation writes.
        EXPECT_EQ(dir.get("trace.csv"), std::string(trace_header) + "\n" + r.fields[5]);
    }
}

} // namespace
