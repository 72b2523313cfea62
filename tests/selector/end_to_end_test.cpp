// Whole runs of the real variator with the real selector.

#include "outfile.h"
#include "text.h"

#include <gtest/gtest.h>

#include "local_setting.h"
#include "test_util.h"
#include "variator_run.h"

#include <set>
#include <sstream>
#include <tuple>

using namespace selector;
using namespace std::chrono_literals;
using test_util::Process;
using test_util::TempDir;
using test_util::variator_run;

namespace {

// The parameters of one run. length goes to both programs, and mu is passed twice to cfg_text, so
// no case here gives lambda a value of its own. variator_maxgen limits the variator alone, while
// selector_extra is appended as it stands to selector.par and can carry a maxgen for the selector.
struct run_setup {
    const char *algorithm;
    int length;
    int alpha;
    int mu;
    int variator_maxgen;
    const char *selector_extra;
};

// The selector's files of the exchange, named as the variator's are.
std::string exchange_file(const std::string &suffix) { return variator_run::prefix + suffix; }

// Runs both programs in the run's folder and waits, with a bound, for both to end.
void run(variator_run &program, const run_setup &s, int &selector_status, int &variator_status) {
    const TempDir &dir = program.dir();
    std::ostringstream bit_turn;
    // A stream prints six significant digits by default, so length 12 gives 0.0833333 and length
    // 16 gives 0.0625.
    bit_turn << 1.0 / s.length;
    program.put_setting(test_util::cfg_text(s.alpha, s.mu, s.mu, 2),
                        test_util::local_setting()
                            .set("seed", 5)
                            .set("length", s.length)
                            .set("maxgen", s.variator_maxgen)
                            .set("outputfile", "output.txt")
                            .set("mutation_type", 2)
                            .set("recombination_type", 1)
                            .set("mutation_probability", "1")
                            .set("recombination_probability", "0.2")
                            .set("bit_turn_probability", bit_turn.str())
                            .text());
    // Both seeds are fixed, 5 above and 9 here, which the test of repeated runs relies on.
    // selector_extra comes last, so an empty one leaves just a trailing blank.
    dir.put("selector.par", std::string("algorithm ") + s.algorithm +
                                " seed 9 timeout 60 trace trace.csv length " +
                                std::to_string(s.length) + " " + s.selector_extra);
    Process selector({SELECTOR_BIN, "selector.par", variator_run::prefix, "0.001"}, dir.path(),
                     dir.file("selector.log"));
    Process &variator = program.start("0.01", {}, dir.file("variator.log"));
    const auto variator_end = variator.finish(120s);
    // Each status is stored before its ASSERT because a failing ASSERT returns from this function
    // only, and the caller goes on. If the variator times out, selector_status keeps the value the
    // caller gave it.
    variator_status = variator_end.exit_code;
    ASSERT_FALSE(variator_end.timed_out) << "the variator did not end";
    const auto selector_end = selector.finish(120s);
    selector_status = selector_end.exit_code;
    ASSERT_FALSE(selector_end.timed_out) << "the selector did not end";
}

// Drops the order of the individuals so that files listing them differently still compare equal.
// Doubles are compared exactly, and repeats of a whole triple collapse into one.
std::set<std::tuple<int, double, double>> as_set(const population &set) {
    std::set<std::tuple<int, double, double>> s;
    for (const individual &x : set)
        s.insert({x.id, x.f1, x.f2});
    return s;
}

// Reads the file as a flat run of words in triples of id, f1 and f2. An incomplete group at the
// end is left out: with 7 words the loop visits 0 and 3 and stops at 6, because 8 is not below 7.
population archive_copy(const TempDir &dir, const std::string &suffix) {
    std::vector<std::string> w = split_words(dir.get(exchange_file(suffix)));
    population set;
    for (std::size_t at = 0; at + 2 < w.size(); at += 3) {
        individual x{};
        // The single | evaluates all three calls, where || would stop at the first failure. A word
        // that does not parse fails the test but does not end the loop.
        EXPECT_EQ(parse_int(w[at], x.id) | parse_double(w[at + 1], x.f1) |
                      parse_double(w[at + 2], x.f2),
                  0);
        set.push_back(x);
    }
    return set;
}

// The generation field of the trace's last line, or -1.
int last_generation(const TempDir &dir) {
    // Taking the last word as the last line works as long as a trace line holds no blanks. A
    // single word means there is no line after the first, and the answer stays -1.
    std::vector<std::string> lines = split_words(dir.get("trace.csv"));
    int generation = -1;
    if (lines.size() < 2)
        return generation;
    std::string last = lines.back();
    std::size_t first_comma = last.find(',');
    // For a line starting with 3,12, this isolates 12. Without a comma first_comma is npos, npos +
    // 1 wraps to 0, and this search finds nothing either, so -1 stays.
    std::size_t second_comma = last.find(',', first_comma + 1);
    if (second_comma != std::string::npos)
        parse_int(last.substr(first_comma + 1, second_comma - first_comma - 1), generation);
    return generation;
}

// Streamed after expectations, so the files are read only when one of them fails.
std::string logs(const TempDir &dir) {
    return dir.get("selector.log") + dir.get("variator.log") + dir.get("vadrun_error.log");
}

// The cases cover three ways to end: the variator's maxgen, a smaller maxgen in the selector, and
// the selector's stop on the front. In each, the variator's output must hold the same individuals
// as the archive file.
TEST(EndToEnd, RunsEndAndTheOutputHoldsTheSelectorsLastArchive) {
    struct case_ {
        run_setup setup;
        // The generation expected in the last trace line. -1 marks the runs that stop on the
        // front, whose length is not fixed in advance; for them the selector's log is checked
        // instead.
        int generations;
    } cases[] = {
        {{"semo", 12, 8, 8, 40, ""}, 40},
        {{"nsga2", 12, 20, 8, 40, ""}, 40},
        {{"semo", 12, 8, 8, 1000, "maxgen 25"}, 25},
        {{"nsga2", 12, 20, 8, 1000, "maxgen 25"}, 25},
        {{"semo", 6, 4, 4, 5000, "stop_on_front 1"}, -1},
        {{"nsga2", 6, 28, 8, 5000, "stop_on_front 1"}, -1},
    };
    for (const case_ &c : cases) {
        variator_run program;
        const TempDir &dir = program.dir();
        // Starting from -1 makes the status checks below fail as well when run returns early.
        int selector_status = -1, variator_status = -1;
        run(program, c.setup, selector_status, variator_status);
        std::string name = std::string(c.setup.algorithm) + " " + c.setup.selector_extra;
        EXPECT_EQ(selector_status, 0) << name << logs(dir);
        EXPECT_EQ(variator_status, 0) << name << logs(dir);
        int length = c.setup.length;
        population output;
        ASSERT_EQ(read_output_file(dir.file("output.txt"), length, output), 0) << name;
        EXPECT_FALSE(output.empty()) << name;
        EXPECT_EQ(as_set(output), as_set(archive_copy(dir, "archive"))) << name;
        // The true front has length + 1 points, so for length 6 the log must contain "7 of 7".
        if (c.generations > 0)
            EXPECT_EQ(last_generation(dir), c.generations) << name;
        else
            EXPECT_NE(dir.get("selector.log")
                          .find(std::to_string(c.setup.length + 1) + " of " +
                                std::to_string(c.setup.length + 1)),
                      std::string::npos)
                << name << logs(dir);
    }
}

// Compares the raw text of two runs in separate folders, so the order of individuals and the
// format of numbers count too, unlike in as_set.
TEST(EndToEnd, SameSeedsGiveTheSameOutputByteForByte) {
    for (const char *algorithm : {"semo", "nsga2"}) {
        run_setup s{algorithm, 16, 12, 6, 60, ""};
        variator_run first, second;
        int a, b;
        run(first, s, a, b);
        run(second, s, a, b);
        std::string out = first.dir().get("output.txt");
        // Without this check two empty outputs would pass as equal.
        EXPECT_FALSE(out.empty()) << algorithm;
        EXPECT_EQ(out, second.dir().get("output.txt")) << algorithm;
        EXPECT_EQ(first.dir().get(exchange_file("archive")),
                  second.dir().get(exchange_file("archive")))
            << algorithm;
    }
}

// With reset_after 7 and resets 2 the first two rounds end at generation 7, and the third goes on
// to maxgen 12. Each finished round leaves a numbered archive, and the variator's output must
// match the final, unnumbered one.
TEST(EndToEnd, ResetsAndRestartsEveryStateOfTheTurns) {
    variator_run program;
    const TempDir &dir = program.dir();
    run_setup s{"semo", 10, 6, 6, 1000, "reset_after 7 resets 2 maxgen 12"};
    int selector_status = -1, variator_status = -1;
    run(program, s, selector_status, variator_status);
    EXPECT_EQ(selector_status, 0) << logs(dir);
    EXPECT_EQ(variator_status, 0) << logs(dir);
    std::string trace = dir.get("trace.csv");
    // The leading newline ties the match to the start of a line and the closing comma to the whole
    // number, so "1,7," matches neither round 11 nor generation 70.
    for (const char *line : {"\n1,7,", "\n2,1,", "\n2,7,", "\n3,1,", "\n3,12,"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    EXPECT_EQ(trace.find("\n1,8,"), std::string::npos) << trace;
    EXPECT_FALSE(archive_copy(dir, "archive1").empty());
    EXPECT_FALSE(archive_copy(dir, "archive2").empty());
    int length = 10;
    population output;
    ASSERT_EQ(read_output_file(dir.file("output.txt"), length, output), 0);
    EXPECT_EQ(as_set(output), as_set(archive_copy(dir, "archive")));
    // The variator's last word: the run is over.
    EXPECT_EQ(dir.get(exchange_file("sta")), "5");
}

} // namespace
