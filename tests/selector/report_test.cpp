/*
 * Checks the numbers reported for an output file twice: by calling the reader and the measures
 * directly, and by running the report program on files in a temporary directory. The program runs
 * go through run_report(), which waits for the end and then hands back the log and the exit
 * status. The tests look for pieces of that log, so other text may surround them.
 */
#include "error.h"
#include "front.h"
#include "outfile.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace selector;
using namespace std::chrono_literals;
using test_util::Process;
using test_util::ProcessResult;
using test_util::TempDir;

// Output files of length 4 (reference point (5, 5), whole front 15) whose numbers
// are worked out by hand.
struct report_case {
    const char *name;
    const char *content;
    std::size_t individuals;
    // Repeats count here but not in front: two copies of 1100 give 2 nondominated and 1 front
    // point.
    int nondominated;
    int front;
    double volume;
};

// The files give leading ones and trailing zeros, while the measures use 4 minus each: 0000 with
// 0.0 4.0 becomes (4, 0). Both ends together cover 5 + 5 - 1 = 9.
static const report_case report_cases[] = {
    {"empty, length given", "", 0, 0, 0, 0},
    {"whole front",
     "0 0.0 4.0 0000\n1 1.0 3.0 1000\n2 2.0 2.0 1100\n3 3.0 1.0 1110\n4 4.0 0.0 1111\n", 5, 5, 5,
     15},
    {"both ends", "7 0.0 4.0 0000\n2 4.0 0.0 1111\n", 2, 2, 2, 9},
    // 1010 has one leading one and one trailing zero: objectives (3, 3), area 4.
    {"off the front, dominated by a front point", "0 1.0 1.0 1010\n1 2.0 2.0 1100\n", 2, 1, 1, 9},
    {"off the front only", "0 1.0 1.0 1010\n", 1, 1, 0, 4},
    {"repeated vectors", "0 2.0 2.0 1100\n1 2.0 2.0 1100\n", 2, 2, 1, 9},
};

TEST(OutputFile, NumbersOfHandMadeFiles) {
    TempDir dir;
    for (const report_case &c : report_cases) {
        dir.put("out", c.content);
        // Given as 4 in each case, since an empty file has no bit string to show it.
        int length = 4;
        population set;
        ASSERT_EQ(read_output_file(dir.file("out"), length, set), 0)
            << c.name << ": " << last_error();
        EXPECT_EQ(set.size(), c.individuals) << c.name;
        EXPECT_EQ(count_nondominated(set), c.nondominated) << c.name;
        EXPECT_EQ(front_points(set, length), c.front) << c.name;
        EXPECT_DOUBLE_EQ(hypervolume(set, length), c.volume) << c.name;
    }
}

// How the reader takes the length and refuses a line: protocol/cases/output.tsv (cases_test.cpp).

static std::string run_report(const TempDir &dir, std::vector<std::string> args, int &status) {
    args.insert(args.begin(), FRONT_REPORT_BIN);
    // The program works inside the temporary directory, so tests can name files such as out and
    // pts without a path.
    Process report(args, dir.path(), dir.file("report.log"));
    // The log is read only after this wait; earlier it could still be incomplete.
    ProcessResult ended = report.finish(20s);
    EXPECT_FALSE(ended.timed_out);
    status = ended.exit_code;
    return dir.get("report.log");
}

TEST(FrontReport, PrintsTheNumbersTheCsvAndThePlot) {
    TempDir dir;
    // The vectors are (4, 0), (0, 4) and (3, 3). The two ends cover 9; (3, 3) covers 4, of which 3
    // are already counted, so the area is 10.
    dir.put("out", "7 0.0 4.0 0000\n2 4.0 0.0 1111\n5 1.0 1.0 1010\n");
    int status = -1;
    std::string text = run_report(dir, {"out"}, status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("individuals        3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("non-dominated      3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("true front points  2 of 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hypervolume        10 of 15 (reference point (5, 5))"), std::string::npos)
        << text;

    text = run_report(dir, {"--csv", "out"}, status);
    EXPECT_EQ(status, 0) << text;
    // The same numbers as in the text report, in its order, with the length 4 last.
    EXPECT_NE(text.find("\n3,3,2,5,10,15,4\n"), std::string::npos) << text;

    text = run_report(dir, {"--plot", "--points", "pts", "out"}, status);
    EXPECT_EQ(status, 0) << text;
    // Five rows for f2 = 4 ... 0: both ends found, the point (3, 3) off the front.
    EXPECT_NE(text.find("  |*    \n  | . o \n  |  .  \n  |   . \n  |    *\n"), std::string::npos)
        << text;
    // Objectives in the order of the file, then 1 for a point on the true front and 0 for one off
    // it.
    EXPECT_EQ(dir.get("pts"), "4 0 1\n0 4 1\n3 3 0\n");
}

TEST(FrontReport, RefusesBadArguments) {
    TempDir dir;
    int status = -1;
    // No file out exists here, yet the message expected is the one about the length.
    std::string text = run_report(dir, {"--length", "0", "out"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("--length needs a whole number of 1 or more, got '0'"), std::string::npos)
        << text;
    text = run_report(dir, {"missing"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("cannot open 'missing'"), std::string::npos) << text;
}
