/*
 * Checks the reading of output files, the numbers derived from them and the report program that
 * prints them. The first tests write a small file into a temporary directory and call the reader
 * and the counting functions directly. The later ones run the built program in such a directory
 * and compare its exit code, its text and the points file it writes. Each objective is the length
 * minus a count: leading ones for f1, trailing zeros for f2.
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
    // Counts individuals, so two copies of one vector count twice, while front counts distinct
    // points: the repeated vectors give 2 and 1.
    int nondominated;
    int front;
    double volume;
};

// For both ends, the points (4, 0) and (0, 4) each cover an area of 5 up to (5, 5) and share 1,
// hence 5 + 5 - 1 = 9. A single point at (2, 2) covers 3 * 3 = 9 as well.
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
        // The length is given here because the empty file has no bits to take it from.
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

TEST(OutputFile, TakesTheLengthFromTheBits) {
    TempDir dir;
    dir.put("out", "3 2.0 2.0 110100\n");
    // A length of 0 leaves it to the bits. 110100 has six of them, two leading ones and two
    // trailing zeros, so both objectives are 6 - 2 = 4.
    int length = 0;
    population set;
    ASSERT_EQ(read_output_file(dir.file("out"), length, set), 0) << last_error();
    EXPECT_EQ(length, 6);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].id, 3);
    EXPECT_EQ(set[0].f1, 4);
    EXPECT_EQ(set[0].f2, 4);
}

TEST(OutputFile, RefusesLinesThatDisagree) {
    TempDir dir;
    struct case_ {
        const char *content;
        const char *message;
    } cases[] = {
        {"0 1.0 0.0\n", "line 1: expected identity, two counts and bits, got 3 fields"},
        {"0 0.0 4.0 0000\n1 2.0 0.0 1102\n", "line 2: bits '1102' hold something other"},
        {"0 0.0 4.0 000\n", "3 bits where 4 were expected"},
        {"0 1.0 4.0 0000\n", "first count '1.0' is not the number of leading ones, 0"},
        {"0 0.0 3.0 0000\n", "second count '3.0' is not the number of trailing zeros, 4"},
        {"x 0.0 4.0 0000\n", "identity 'x' is no whole number"},
    };
    for (const case_ &c : cases) {
        dir.put("out", c.content);
        // Set anew for each case, since the reader takes the length by reference and can change
        // it.
        int length = 4;
        population set;
        EXPECT_EQ(read_output_file(dir.file("out"), length, set), 1) << c.content;
        EXPECT_NE(last_error().find(c.message), std::string::npos)
            << "for " << c.content << " got: " << last_error();
    }
    // With neither bits nor a given length the file is refused, and the message must name the
    // option that helps.
    dir.put("out", "");
    int length = 0;
    population set;
    EXPECT_EQ(read_output_file(dir.file("out"), length, set), 1);
    EXPECT_NE(last_error().find("--length"), std::string::npos) << last_error();
}

// Runs the report program inside dir, so that plain names such as "out" resolve there, and returns
// the text of its log. The exit code comes back through status.
static std::string run_report(const TempDir &dir, std::vector<std::string> args, int &status) {
    args.insert(args.begin(), FRONT_REPORT_BIN);
    Process report(args, dir.path(), dir.file("report.log"));
    ProcessResult ended = report.finish(20s);
    EXPECT_FALSE(ended.timed_out);
    status = ended.exit_code;
    return dir.get("report.log");
}

TEST(FrontReport, PrintsTheNumbersTheCsvAndThePlot) {
    TempDir dir;
    // 1010 gives the point (3, 3), which neither end dominates. Its square of 4 up to (5, 5)
    // overlaps the area of the ends by 3, so the volume grows from 9 to 10.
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
    // The same numbers in one row: individuals, non-dominated, front points found and possible,
    // volume reached and possible, and the length.
    EXPECT_NE(text.find("\n3,3,2,5,10,15,4\n"), std::string::npos) << text;

    // In the plot a star is a front point that was found, a dot one that is missing and an o a
    // point off the front; columns run over f1.
    text = run_report(dir, {"--plot", "--points", "pts", "out"}, status);
    EXPECT_EQ(status, 0) << text;
    // Five rows for f2 = 4 ... 0: both ends found, the point (3, 3) off the front.
    EXPECT_NE(text.find("  |*    \n  | . o \n  |  .  \n  |   . \n  |    *\n"), std::string::npos)
        << text;
    // One line for each individual in file order: f1, f2 and 1 when the point lies on the front.
    EXPECT_EQ(dir.get("pts"), "4 0 1\n0 4 1\n3 3 0\n");
}

TEST(FrontReport, RefusesBadArguments) {
    TempDir dir;
    int status = -1;
    std::string text = run_report(dir, {"--length", "0", "out"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("--length needs a whole number of 1 or more, got '0'"), std::string::npos)
        << text;
    // No such file was put into the directory.
    text = run_report(dir, {"missing"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("cannot open 'missing'"), std::string::npos) << text;
}
