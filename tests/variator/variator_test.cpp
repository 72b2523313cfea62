/*
** The generic unit "variator": file names, insertion, lookup and walk of the global
** population, the population file writers, the sel and arc readers and the error log, in
** process; the driver's turns through the real program in a directory of its own.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filled_fs.h"
#include "local_setting.h"
#include "program_info.h"
#include "variator_fixture.h"
#include "variator_run.h"

using test_util::read_file;
using test_util::write_file;

namespace {

/* ---------------------------------------------------------------- file names */

TEST(FileNames, EachIsThePrefixWithItsSuffix) {
    // The parameter file name must come back without the prefix, while the six exchange names are
    // the prefix followed directly by three letters, with no separator added: "run/a_" and "var"
    // give "run/a_var".
    form_file_names("local.txt", "run/a_");
    EXPECT_STREQ(parameter_file(), "local.txt");
    EXPECT_STREQ(var_file(), "run/a_var");
    EXPECT_STREQ(sel_file(), "run/a_sel");
    EXPECT_STREQ(cfg_file(), "run/a_cfg");
    EXPECT_STREQ(ini_file(), "run/a_ini");
    EXPECT_STREQ(arc_file(), "run/a_arc");
    EXPECT_STREQ(sta_file(), "run/a_sta");
}

TEST(FileNames, EmptyPrefixLeavesTheBareSuffixes) {
    form_file_names("", "");
    EXPECT_STREQ(parameter_file(), "");
    EXPECT_STREQ(var_file(), "var");
    EXPECT_STREQ(sta_file(), "sta");
}

TEST(FileNames, LongWordsAreHeldWhole) {
    // Lengths of 1000 and 500 are far beyond a usual short name, and the comparison is with the
    // whole strings, so a name cut to some fixed buffer size would fail here. The arc name must
    // have 503 characters.
    const std::string word(1000, 'p'), prefix(500, 'q');
    form_file_names(word.c_str(), prefix.c_str());
    EXPECT_EQ(parameter_file(), word);
    EXPECT_EQ(arc_file(), prefix + "arc");
}

/* ---------------------------------------------------------------- insertion, lookup, walk */

using Store = VariatorFixture;

TEST_F(Store, FirstInsertionCreatesTheTableAndNumbersFromZero) {
    // A null slots pointer is the state before the first insertion, and the walk must already
    // answer -1 in that state.
    EXPECT_EQ(population.slots, nullptr);
    EXPECT_EQ(get_first(), -1);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(add_individual(make_individual(k, k)), k);
        // Checked in each pass, so the first insertion must create the table at its full 32200
        // slots and the next four must not change that size.
        EXPECT_EQ(population.capacity, 32200);
        EXPECT_EQ(get_size(), k + 1);
        expect_store_consistent();
    }
}

TEST_F(Store, InsertingNoneChangesNothing) {
    // The null individual is offered twice: first without a table, where the refusal must not
    // create one, then with identities 0 and 1 live, where size and last_identity must stay at 2
    // and 1.
    EXPECT_EQ(add_individual(nullptr), -1);
    EXPECT_EQ(population.slots, nullptr);
    fill(2);
    EXPECT_EQ(add_individual(nullptr), -1);
    EXPECT_EQ(get_size(), 2);
    EXPECT_EQ(population.last_identity, 1);
    expect_store_consistent();
}

TEST_F(Store, LookupLendsTheIndividualOfALiveIdentityOnly) {
    individual *a = make_individual(1, 2);
    individual *b = make_individual(3, 4);
    ASSERT_EQ(add_individual(a), 0);
    ASSERT_EQ(add_individual(b), 1);
    // The comparison is of pointers: lookup hands back the very object that was inserted, not a
    // copy of it.
    EXPECT_EQ(get_individual(0), a);
    EXPECT_EQ(get_individual(1), b);
    // The three misses lie below the range, one above last_identity (1) and far beyond the table's
    // end. The identity must therefore be compared with the range before it is used as an index.
    EXPECT_EQ(get_individual(-1), nullptr);
    EXPECT_EQ(get_individual(2), nullptr);
    EXPECT_EQ(get_individual(INT_MAX), nullptr);
    // Identity 0 is below last_identity, so the range test alone would let it through after the
    // removal; the miss has to come from its emptied slot.
    ASSERT_EQ(remove_individual(0), 0);
    EXPECT_EQ(get_individual(0), nullptr);
}

TEST_F(Store, LookupWithoutATableFindsNothing) {
    // With no table there is nothing to index, so lookup, walk and size must each give their empty
    // answer from the null table or the counts.
    EXPECT_EQ(get_individual(0), nullptr);
    EXPECT_EQ(get_next(-1), -1);
    EXPECT_EQ(get_size(), 0);
}

TEST_F(Store, WalkVisitsLiveIdentitiesInAscendingOrder) {
    fill(8);
    // The removals from 0 to 7 leave a gap at the start, a double gap at 3 and 4 and a single one
    // at 6. Identity 7 stays live, so last_identity remains 7 and the walk has to step over holes
    // instead of meeting a lower end.
    for (int id : {0, 3, 4, 6})
        ASSERT_EQ(remove_individual(id), 0);
    EXPECT_EQ(live_ids(), (std::vector<int>{1, 2, 5, 7}));
    EXPECT_EQ(get_first(), get_next(-1));
    // From 2 the walk passes the empty slots 3 and 4 and stops at 5.
    EXPECT_EQ(get_next(2), 5);
    EXPECT_EQ(get_next(3), 5) << "a removed identity still leads on";
    EXPECT_EQ(get_next(7), -1) << "last_identity";
    // The arguments 8 and -2 lie just outside what the walk accepts: -1 is the lowest starting
    // value and asks for the first live identity, and nothing follows an identity above
    // last_identity.
    EXPECT_EQ(get_next(8), -1);
    EXPECT_EQ(get_next(-2), -1);
}

TEST_F(Store, RemovingTheHighestGivesItsNumberBack) {
    fill(3);
    // Identity 2 equals last_identity, so its removal lowers last_identity to 1 and pushes nothing
    // on the free stack. The next insertion finds the stack empty and takes 1 + 1 = 2 again.
    ASSERT_EQ(remove_individual(2), 0);
    EXPECT_EQ(population.last_identity, 1);
    EXPECT_TRUE(stacked_ids().empty());
    expect_store_consistent();
    EXPECT_EQ(add_individual(make_individual(0, 0)), 2);
    expect_store_consistent();
}

TEST_F(Store, ReuseFollowsTheStackThenFreshNumbers) {
    set_common(10, 1, 1, 2);
    fill(10);
    // The archive keeps 2, 5 and 7. The others are removed in ascending order: 0, 1, 3, 4, 6 and 8
    // go on the stack while 9 is still live, then 9 is the highest and lowers last_identity to 8.
    // That makes six stacked identities, and 8 is one of them although it equals last_identity.
    write_file(arc_file(), "3 7 2 5 END");
    ASSERT_EQ(read_arc(), 0);
    EXPECT_EQ(get_size(), 3);
    EXPECT_EQ(population.free_ids.count, 6);
    EXPECT_EQ(population.last_identity, 8);
    std::vector<int> next;
    for (int k = 0; k < 8; ++k) {
        next.push_back(add_individual(make_individual(0, 0)));
        expect_store_consistent();
    }
    // The stack is emptied from the top: 8, 6, 4, 3, 1, 0. After that the numbers come from
    // last_identity + 1; handing out 8 and the lower ones left it at 8, so 9 and 10 follow.
    EXPECT_EQ(next, (std::vector<int>{8, 6, 4, 3, 1, 0, 9, 10}));
}

TEST_F(Store, TableDoublesAtIdentity32200AndKeepsEveryIdentity) {
    std::vector<individual *> held;
    // This fills identities 0 to 32199, exactly the first table. The capacity must still be 32200
    // afterwards, and the insertion of identity 32200 is the one that doubles it to 64400.
    for (int k = 0; k < 32200; ++k) {
        held.push_back(make_individual(k, 0));
        ASSERT_EQ(add_individual(held.back()), k);
    }
    EXPECT_EQ(population.capacity, 32200);
    held.push_back(make_individual(32200, 0));
    EXPECT_EQ(add_individual(held.back()), 32200);
    EXPECT_EQ(population.capacity, 64400);
    // The pointers are compared one by one after the growth, because a larger table must carry
    // over the old contents slot by slot, and the new individual must be in its place as well.
    for (int k = 0; k <= 32200; ++k)
        ASSERT_EQ(get_individual(k), held[k]) << k;
    expect_store_consistent();
}

TEST_F(Store, FailedFirstTableLeavesTheStoreWithoutOne) {
    // The argument is the number of allocations that still succeed before one fails, so 0 hits the
    // allocation of the table. The failure is spent by it: the insertion at the end gets its table
    // and identity 0.
    fail_allocations(0);
    EXPECT_EQ(add_individual(make_individual(1, 1)), -1);
    EXPECT_EQ(population.slots, nullptr);
    expect_store_consistent();
    EXPECT_EQ(logged(), (std::vector<std::string>{"variator.cpp: variator out of memory"}));
    EXPECT_EQ(add_individual(make_individual(1, 1)), 0) << "a later insertion tries again";
}

TEST_F(Store, FailedGrowthUndoesItsCounts) {
    // The table is filled to its last slot, so the next insertion has to grow it, and that is the
    // allocation that fails.
    fill(32200);
    fail_allocations(0);
    EXPECT_EQ(add_individual(make_individual(1, 1)), -1);
    // Size, last_identity and capacity must be as they were before the failed call. If
    // last_identity had stayed raised, the insertion below would get 32201 and leave a hole at
    // 32200.
    EXPECT_EQ(get_size(), 32200);
    EXPECT_EQ(population.last_identity, 32199);
    EXPECT_EQ(population.capacity, 32200);
    expect_store_consistent();
    EXPECT_EQ(logged(), (std::vector<std::string>{"variator.cpp: variator out of memory"}));
    EXPECT_EQ(add_individual(make_individual(1, 1)), 32200);
    EXPECT_EQ(population.capacity, 64400);
}

/* ---------------------------------------------------------------- ini and var files */

using Writers = VariatorFixture;

TEST_F(Writers, IniFileOfTheWorkedExample) {
    // The first value is the number of individuals in the ini file and the last one the number of
    // objectives. The head of the file counts the numbers that follow, not the individuals: 2 * (1
    // identity + 2 objectives) = 6.
    set_common(2, 1, 1, 2);
    ASSERT_EQ(add_individual(make_individual(7, 3)), 0);
    ASSERT_EQ(add_individual(make_individual(10, 10)), 1);
    const int ids[] = {0, 1};
    EXPECT_EQ(write_ini(ids), 0);
    // The whole text is compared, so the blank before each line end and the missing line end after
    // END belong to the expected format.
    EXPECT_EQ(read_file(ini_file()),
              "6\n0 7.000000E+000 3.000000E+000 \n1 1.000000E+001 1.000000E+001 \nEND");
    EXPECT_FALSE(test_util::fs::exists(error_log));
}

TEST_F(Writers, VarFileWithOneObjectiveInArrayOrder) {
    // Three offspring with one objective give the head 3 * (1 + 1) = 6. The ini count is set to 1,
    // so a var writer that used it instead would write only one line.
    set_common(1, 3, 3, 1);
    fill(3);
    // The array is out of order and names 2 twice: the lines follow the array, neither sorted nor
    // with the repetition dropped.
    const int ids[] = {2, 0, 2};
    EXPECT_EQ(write_var(ids), 0);
    EXPECT_EQ(read_file(var_file()),
              "6\n2 2.000000E+000 \n0 0.000000E+000 \n2 2.000000E+000 \nEND");
}

struct exponent_case {
    double value;
    const char *text;
    const char *name = text;
};

class ExponentForm : public VariatorFixture, public ::testing::WithParamInterface<exponent_case> {};

TEST_P(ExponentForm, HasSevenDigitsAndThreeExponentDigits) {
    // With one objective the second value given to make_individual does not reach the file, and
    // the head is 1 * (1 + 1) = 2.
    set_common(1, 1, 1, 1);
    ASSERT_EQ(add_individual(make_individual(GetParam().value, 0)), 0);
    const int ids[] = {0};
    ASSERT_EQ(write_ini(ids), 0);
    EXPECT_EQ(read_file(ini_file()), std::string("2\n0 ") + GetParam().text + " \nEND");
}

// The values sit at the edges of the format. 9999999 fills the seven digits exactly, 12345678 has
// one too many and is rounded to 1.234568, and 9999999.5 rounds up through all its nines to
// 1.000000E+007. Negative zero keeps its sign, and 1e100 and -2.5e-300 already need three exponent
// digits.
INSTANTIATE_TEST_SUITE_P(
    Values, ExponentForm,
    ::testing::Values(exponent_case{0, "0.000000E+000"}, exponent_case{7, "7.000000E+000"},
                      exponent_case{10, "1.000000E+001"}, exponent_case{4096, "4.096000E+003"},
                      exponent_case{9999999, "9.999999E+006"},
                      exponent_case{12345678, "1.234568E+007"}, exponent_case{-3, "-3.000000E+000"},
                      exponent_case{-0.0, "-0.000000E+000"}, exponent_case{0.5, "5.000000E-001"},
                      exponent_case{1e-5, "1.000000E-005"},
                      exponent_case{9999999.5, "1.000000E+007"},
                      exponent_case{1e100, "1.000000E+100"},
                      exponent_case{-2.5e-300, "-2.500000E-300"}));

/* The library's "%E" with its exponent widened to three digits, for the values it prints. */
static std::string library_exponent(double value) {
    // The zero goes in before the last two characters: 7.000000E+00 becomes 7.000000E+000. This
    // holds only while the library prints two exponent digits, so for an exponent of 100 or more
    // the result would be wrong; the largest value passed in is 9000001.
    char text[64];
    std::snprintf(text, sizeof text, "%E", value);
    const std::string s = text;
    return s.substr(0, s.size() - 2) + "0" + s.substr(s.size() - 2);
}

/* Every digit count and every digit in every place, against the library. */
using WholeExponent = VariatorFixture;

TEST_F(WholeExponent, IsTheLibrarysWithThreeExponentDigits) {
    // Each of the 63 round numbers from 1 to 9000000 comes with its two neighbours, which gives
    // 189 values: 4000, for example, brings 3999 and 4001, where the number of digits that are not
    // zero changes abruptly.
    std::vector<double> values;
    for (int p = 1; p <= 1000000; p *= 10)
        for (int d = 1; d <= 9; ++d)
            values.insert(values.end(), {double(d * p), double(d * p - 1), double(d * p + 1)});
    // The step of 104729 adds 96 values from 1 to 9949256 whose digits are mixed in every place,
    // unlike the round numbers above.
    for (int v = 1; v < 10000000; v += 104729)
        values.push_back(v);
    // write_ini gets a bare pointer and takes the number of entries from the common parameters, so
    // the count must be set to the length of the list before the call. Here it is 189 + 96 = 285,
    // and the head of the file is 570.
    set_common(static_cast<int>(values.size()), 1, 1, 1);
    std::vector<int> ids;
    std::string expected = std::to_string(2 * values.size()) + "\n";
    for (double v : values) {
        ids.push_back(add_individual(make_individual(v, 0)));
        expected += std::to_string(ids.back()) + " " + library_exponent(v) + " \n";
    }
    ASSERT_EQ(write_ini(ids.data()), 0);
    EXPECT_EQ(read_file(ini_file()), expected + "END");
}

struct bad_id_case {
    const char *name;
    int identity; /* with the live identities 0, 1 and 2, of which 1 has been removed */
};

class BadIdentity : public VariatorFixture, public ::testing::WithParamInterface<bad_id_case> {
  protected:
    void SetUp() override {
        // The base set-up comes first because the lines after it already use the store and the
        // file names.
        VariatorFixture::SetUp();
        set_common(2, 2, 2, 2);
        fill(3);
        // Identity 1 lies below last_identity, so it stays inside the range with an empty slot.
        // That is what separates the case "removed" from the case "above_last".
        ASSERT_EQ(remove_individual(1), 0);
        // Both files get earlier content, so that a writer that opens, and thereby empties, its
        // file before checking the identities is found out.
        write_file(ini_file(), "previous");
        write_file(var_file(), "previous");
    }
};

TEST_P(BadIdentity, IsRefusedBeforeTheFileIsTouched) {
    // The valid identity 0 stands first: a writer that checked each identity just before printing
    // it would already have written a line when it met the bad one.
    const int ids[] = {0, GetParam().identity};
    EXPECT_EQ(write_ini(ids), 1);
    EXPECT_EQ(write_var(ids), 1);
    EXPECT_EQ(read_file(ini_file()), "previous");
    EXPECT_EQ(read_file(var_file()), "previous");
    // Each writer logs one entry of its own. The two texts differ in the case of "id", and the
    // comparison is exact.
    EXPECT_EQ(logged(), (std::vector<std::string>{"variator.cpp: bad id, checked in write_ini",
                                                  "variator.cpp: bad ID, checked in write_var"}));
}

// The value 3 is one above last_identity, the nearest wrong number. INT_MAX is the value for which
// a check written as identity + 1 would overflow.
INSTANTIATE_TEST_SUITE_P(Ids, BadIdentity,
                         ::testing::Values(bad_id_case{"minus_one", -1}, bad_id_case{"removed", 1},
                                           bad_id_case{"above_last", 3},
                                           bad_id_case{"int_max", INT_MAX}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Writers, LastIdentityIsAccepted) {
    set_common(1, 1, 1, 1);
    fill(3);
    // This is the counterpart of the case just above last_identity: the highest identity itself,
    // 2, must pass the range check.
    const int ids[] = {population.last_identity};
    EXPECT_EQ(write_var(ids), 0);
    EXPECT_EQ(read_file(var_file()), "2\n2 2.000000E+000 \nEND");
}

TEST_F(Writers, NoArrayWritesAndLogsNothing) {
    set_common(1, 1, 1, 1);
    // One file exists beforehand and the other does not, so the test sees both that an old file is
    // left alone and that no new one is created. The result is 1 as for a bad identity, but
    // without a log entry.
    write_file(var_file(), "previous");
    EXPECT_EQ(write_ini(nullptr), 1);
    EXPECT_EQ(write_var(nullptr), 1);
    EXPECT_FALSE(test_util::fs::exists(ini_file()));
    EXPECT_EQ(read_file(var_file()), "previous");
    EXPECT_FALSE(test_util::fs::exists(error_log));
}

TEST_F(Writers, UnwritableFileStopsAtItsCheck) {
    set_common(1, 1, 1, 1);
    fill(1);
    // A directory at the file's name makes the open for writing fail. EXPECT_EXIT runs the call in
    // a child process, so the exit with status 3 does not end the tests.
    test_util::fs::create_directory(var_file());
    const int ids[] = {0};
    EXPECT_EXIT(write_var(ids), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator.cpp"));
}

TEST_F(Writers, ClearingLeavesTheSingleCharacterZero) {
    write_file(sel_file(), "2\n5 9\nEND");
    write_file(arc_file(), "3 1 2 3 END");
    // The arc file is compared after clear_sel and before clear_arc, to show that clearing one
    // file leaves the other as it was.
    clear_sel();
    EXPECT_EQ(read_file(sel_file()), "0");
    EXPECT_EQ(read_file(arc_file()), "3 1 2 3 END");
    clear_arc();
    EXPECT_EQ(read_file(arc_file()), "0");
}

TEST_F(Writers, ClearingAFileThatCannotBeWrittenStops) {
    test_util::fs::create_directory(arc_file());
    EXPECT_EXIT(clear_arc(), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator.cpp"));
}

/*
** A full disk: the writers find out at the write, never at the open, and a population file
** that was not written whole is not reported as written. Each file is an empty one of a full
** file system, mounted at its name in the child that writes it.
*/
TEST_F(Writers, FileThatCannotBeWrittenWholeGivesOne) {
    // The mounts need a private mount namespace, and where the system grants none the test is
    // skipped, not failed.
    SKIP_UNLESS_PRIVATE_MOUNT();
    set_common(2, 2, 2, 2);
    fill(2);
    const int ids[] = {0, 1};
    // The child sends its verdict through the exit status, 0 when both writers returned 1. _exit
    // leaves at once, without the exit handlers that the child inherited from the test program.
    EXPECT_EXIT(
        {
            test_util::FilledFileSystem disk(dir, {{"ini", ""}, {"var", ""}});
            disk.bind("ini", ini_file());
            disk.bind("var", var_file());
            _exit(write_ini(ids) == 1 && write_var(ids) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(test_util::fs::exists(error_log)) << "the callers log their own messages";
}

// One write that must stop the program: the name it writes to, the call, and the source file that
// the report has to name. The call is a plain function pointer, so its lambda cannot capture
// anything and must bring its own data.
struct must_write {
    const char *path;
    void (*write)();
    const char *unit;
};
// The list is built on each call, after the fixture has set the file names, because the paths are
// taken from the current names. write_state appears twice, with a state of one digit and one of
// two.
static std::vector<must_write> files_that_must_be_written() {
    return {must_write{sel_file(), [] { clear_sel(); }, "variator.cpp"},
            must_write{arc_file(), [] { clear_arc(); }, "variator.cpp"},
            must_write{sta_file(), [] { write_state(3); }, "variator_internal.cpp"},
            must_write{sta_file(), [] { write_state(10); }, "variator_internal.cpp"}};
}

/* The files the protocol needs whole stop the program, naming the file and the reason. */
TEST_F(Writers, StateAndClearedFilesThatCannotBeWrittenStop) {
    SKIP_UNLESS_PRIVATE_MOUNT();
    for (const must_write &t : files_that_must_be_written()) {
        SCOPED_TRACE(t.path);
        EXPECT_EXIT(
            {
                test_util::FilledFileSystem disk(dir, {{"file", ""}});
                disk.bind("file", t.path);
                t.write();
            },
            ::testing::ExitedWithCode(3),
            assertion_regex(std::string(t.path) + " written (No space left on device)", t.unit));
        // What the child made in the directory outlives the child. The name and the directory
        // "full" are removed, so that the next round can set up its own; the state file's name
        // comes up twice in the list.
        test_util::fs::remove(t.path);
        test_util::fs::remove_all(dir.file("full"));
    }
    EXPECT_FALSE(test_util::fs::exists(error_log));
}

/*
** A name that holds no regular file is refused before anything is written: a symbolic link
** (dangling or not) is not followed, so its target is never created or changed, and a FIFO
** does not hang the open.
*/
TEST_F(Writers, NamesHoldingNoRegularFileAreRefused) {
    set_common(1, 1, 1, 1);
    fill(1);
    std::vector<must_write> all = files_that_must_be_written();
    // Both writers declare their identity array inside the lambda, since a function pointer cannot
    // carry a captured one. Identity 0 is live, so the check of the identities passes and the call
    // gets as far as the file.
    all.push_back(must_write{var_file(),
                             [] {
                                 const int ids[] = {0};
                                 write_var(ids);
                             },
                             "variator.cpp"});
    all.push_back(must_write{ini_file(),
                             [] {
                                 const int ids[] = {0};
                                 write_ini(ids);
                             },
                             "variator.cpp"});
    // Three kinds of entry at six calls make 18 rounds, each with its own trace text.
    for (const char *kind : {"dangling link", "link", "fifo"}) {
        for (const must_write &t : all) {
            SCOPED_TRACE(std::string(kind) + " at " + t.path);
            // Neither mkfifo nor create_symlink replaces an existing name, so the name must be
            // free first. The target is rewritten as well, so that each round starts from the
            // content "kept".
            test_util::fs::remove(t.path);
            write_file("x_target", "kept");
            if (std::string(kind) == "fifo")
                ASSERT_EQ(mkfifo(t.path, 0600), 0);
            else
                test_util::fs::create_symlink(kind[0] == 'd' ? "x_missing" : "x_target", t.path);
            // The child must end with status 3 for a FIFO too: opening one for writing without a
            // reader would block, and the test would hang instead of failing.
            EXPECT_EXIT(t.write(), ::testing::ExitedWithCode(3),
                        assertion_regex(std::string(t.path) + " is a regular file (not a symbolic "
                                                              "link, a FIFO or a device)",
                                        t.unit));
            // Following the dangling link with an open that creates files would make x_missing
            // appear, and following the other link would empty x_target.
            EXPECT_FALSE(test_util::fs::exists("x_missing"));
            EXPECT_EQ(read_file("x_target"), "kept");
            test_util::fs::remove(t.path);
        }
    }
}

/* ---------------------------------------------------------------- sel file */

struct sel_case {
    const char *name;
    const char *content;
    int result;
    std::vector<int> parents;      /* with result 0 */
    const char *message = nullptr; /* with result 1, logged from variator.cpp */
};

using SelFile = VariatorFixture;

class ReadSel : public VariatorFixture, public ::testing::WithParamInterface<sel_case> {};

TEST_P(ReadSel, FillsTheParentsOrLogsWhy) {
    const sel_case &c = GetParam();
    // The population is 0 to 3 and two parents are expected. Several accepted cases name 5 and 9,
    // which are not live, so read_sel does not compare the parents with the population; that is
    // left to its callers.
    set_common(4, 2, 2, 2);
    fill(4);
    write_file(sel_file(), c.content);
    /* One entry more than mu, as a guard that must never be written. */
    std::vector<int> parents(3, -7);
    EXPECT_EQ(read_sel(parents.data()), c.result);
    EXPECT_EQ(parents[2], -7) << "written past mu entries";
    if (c.result == 0) {
        // The guard entry is left out of the comparison; it was checked above, for the failing
        // cases too, such as the one whose file lists three parents for a mu of 2.
        EXPECT_EQ(std::vector<int>(parents.begin(), parents.begin() + 2), c.parents);
        EXPECT_FALSE(test_util::fs::exists(error_log));
    } else {
        EXPECT_EQ(logged(), (std::vector<std::string>{std::string("variator.cpp: ") + c.message}));
    }
    EXPECT_EQ(live_ids(), (std::vector<int>{0, 1, 2, 3})) << "the population is not touched";
    EXPECT_EQ(read_file(sel_file()), c.content);
}

const char *const no_tag = "couldn't find END tag";
const char *const not_mu = "count in sel file is not mu";

// The messages also fix the order of the checks. "3 5 9" reports the end of the file although 3 is
// not mu, and "0" reports the missing tag although 0 is not mu, so the count is compared last,
// after the numbers and the tag. The tag must be the whole word END: text after a blank is
// ignored, but ENDX and END7 are refused.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadSel,
    ::testing::Values(
        sel_case{"one_line", "2 5 9 END", 0, {5, 9}},
        sel_case{"several_lines", "\n2\n5\t\n\n   9\nEND\n", 0, {5, 9}},
        sel_case{"text_after_tag", "2 5 9 END and more 7", 0, {5, 9}},
        sel_case{"tag_against_number", "2 5 9END", 0, {5, 9}},
        sel_case{"repeated_parent", "2 3 3 END", 0, {3, 3}},
        sel_case{"empty_content", "0", 1, {}, no_tag}, sel_case{"empty_file", "", 1, {}, no_tag},
        sel_case{"no_tag", "2 5 9", 1, {}, no_tag},
        sel_case{"tag_lower_case", "2 5 9 end", 1, {}, no_tag},
        sel_case{"tag_longer", "2 5 9 ENDX", 1, {}, no_tag},
        sel_case{"tag_with_digit", "2 5 9 END7", 1, {}, no_tag},
        sel_case{"tag_shorter", "2 5 9 EN", 1, {}, no_tag},
        sel_case{"file_ends_early", "3 5 9", 1, {}, "EOF reached before array filled"},
        sel_case{"file_ends_after_count", "2", 1, {}, "EOF reached before array filled"},
        sel_case{"count_above_mu", "3 5 9 11 END", 1, {}, not_mu},
        sel_case{"count_below_mu", "1 5 END", 1, {}, not_mu},
        sel_case{"count_negative", "-1 END", 1, {}, not_mu},
        sel_case{
            "identity_not_a_number", "2 5 x9 END", 1, {}, "identity in sel file is not a number"},
        sel_case{"tag_too_early", "2 5 END", 1, {}, "identity in sel file is not a number"},
        sel_case{
            "identity_too_large", "2 5 4294967296 END", 1, {}, "number out of range in sel file"},
        sel_case{
            "count_too_large", "99999999999 5 9 END", 1, {}, "number out of range in sel file"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SelFile, StopsWithoutAnArrayOrAFile) {
    set_common(2, 2, 2, 2);
    // The file is valid and names live-looking parents, so the first stop can come only from the
    // null array. The file is then removed for the second stop, where the array is valid.
    write_file(sel_file(), "2 0 1 END");
    EXPECT_EXIT(read_sel(nullptr), ::testing::ExitedWithCode(3),
                assertion_regex("id_array != NULL", "variator.cpp"));
    test_util::fs::remove(sel_file());
    int parents[2];
    EXPECT_EXIT(read_sel(parents), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator.cpp"));
}

/* ---------------------------------------------------------------- arc file */

struct arc_case {
    const char *name;
    const char *content; /* read with the live identities 0 to 9 */
    int result;
    std::vector<int> live;         /* afterwards */
    std::vector<int> stacked;      /* afterwards, top first: the reverse order of removal */
    const char *message = nullptr; /* with result 1, logged from variator.cpp */
};

using ArcFile = VariatorFixture;

class ReadArc : public VariatorFixture, public ::testing::WithParamInterface<arc_case> {};

const std::vector<int> all_ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST_P(ReadArc, ReducesThePopulationToTheArchive) {
    const arc_case &c = GetParam();
    // The ten live identities match the ten of the expected lists. The free stack starts empty, so
    // what it holds afterwards comes from read_arc alone.
    set_common(10, 2, 2, 2);
    fill(10);
    write_file(arc_file(), c.content);
    EXPECT_EQ(read_arc(), c.result);
    EXPECT_EQ(live_ids(), c.live);
    // The stack is compared besides the live list because its order decides which identities later
    // insertions receive.
    EXPECT_EQ(stacked_ids(), c.stacked);
    expect_store_consistent();
    if (c.message == nullptr) {
        EXPECT_FALSE(test_util::fs::exists(error_log));
    } else {
        EXPECT_EQ(logged(), (std::vector<std::string>{std::string("variator.cpp: ") + c.message}));
    }
    // Reading leaves the archive file as it is; emptying it is a separate step, done by clear_arc.
    EXPECT_EQ(read_file(arc_file()), c.content);
}

// This message comes from the walk, after removals may have been made. The messages about the text
// of the file come before the first removal, so those cases expect all ten identities to stay.
const char *const not_live = "identity in arc_file not in global population!";
const char *const size_bad = "size<=0 in arc file!";

// The walk compares the sorted archive with the live identities in ascending order. For "2 5 5" it
// removes 0 to 4 and keeps 5, then finds no second 5 and stops, so 6 to 9 stay. For "1 12" all ten
// are removed before the entry fails. For "1 -1" the entry lies below 0 and fails before any
// removal.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadArc,
    ::testing::Values(
        /* 9 is last_identity when removed, so it is taken back instead of stacked. */
        arc_case{"unsorted", "3 7 2 5 END", 0, {2, 5, 7}, {8, 6, 4, 3, 1, 0}},
        arc_case{"several_lines_and_text_after",
                 "\n3\n7 2\t5\nEND\nmore",
                 0,
                 {2, 5, 7},
                 {8, 6, 4, 3, 1, 0}},
        arc_case{"keeps_all", "10 9 8 7 6 5 4 3 2 1 0 END", 0, all_ten, {}},
        arc_case{"keeps_the_highest", "1 9 END", 0, {9}, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
        arc_case{"keeps_the_lowest", "1 0 END", 0, {0}, {8, 7, 6, 5, 4, 3, 2, 1}},
        arc_case{"listed_twice", "2 5 5 END", 1, {5, 6, 7, 8, 9}, {4, 3, 2, 1, 0}, not_live},
        arc_case{"above_every_live", "1 12 END", 1, {}, {8, 7, 6, 5, 4, 3, 2, 1, 0}, not_live},
        arc_case{"negative_identity", "1 -1 END", 1, all_ten, {}, not_live},
        arc_case{"empty_content", "0", 1, all_ten, {}, size_bad},
        arc_case{"empty_file", "", 1, all_ten, {}, size_bad},
        arc_case{"negative_size", "-3 1 2 END", 1, all_ten, {}, size_bad},
        arc_case{"size_not_a_number", "END", 1, all_ten, {}, size_bad},
        arc_case{
            "size_above_population", "11 0 1 2 3 4 5 6 7 8 9 10 END", 1, all_ten, {}, not_live},
        /* Distinct identities can be no more than the live ones, but the walk still removes
           every live one below the first entry that fails. */
        arc_case{"size_above_population_of_repeats",
                 "11 5 5 5 5 5 5 5 5 5 5 5 END",
                 1,
                 {5, 6, 7, 8, 9},
                 {4, 3, 2, 1, 0},
                 not_live},
        arc_case{"highest_int", "2 3 2147483647 END", 1, {3}, {8, 7, 6, 5, 4, 2, 1, 0}, not_live},
        arc_case{"lowest_int", "2 3 -2147483648 END", 1, all_ten, {}, not_live},
        arc_case{"head_far_above_the_file", "2147483647 3 4", 1, all_ten, {}, "EOF before END tag"},
        arc_case{"file_ends_early", "3 4", 1, all_ten, {}, "EOF before END tag"},
        arc_case{"no_tag", "1 4", 1, all_ten, {}, "no END tag"},
        arc_case{"other_word", "1 4 xyz", 1, all_ten, {}, "no END tag"},
        arc_case{"tag_lower_case", "1 4 end", 1, all_ten, {}, "no END tag"},
        arc_case{"tag_longer", "1 4 ENDX", 1, all_ten, {}, "no END tag"},
        arc_case{"tag_with_digit", "1 4 END7", 1, all_ten, {}, "no END tag"},
        arc_case{"identity_not_a_number",
                 "2 3 x END",
                 1,
                 all_ten,
                 {},
                 "identity in arc file is not a number"},
        arc_case{
            "tag_too_early", "2 3 END", 1, all_ten, {}, "identity in arc file is not a number"},
        arc_case{"identity_too_large",
                 "2 3 2147483648 END",
                 1,
                 all_ten,
                 {},
                 "number out of range in arc file"},
        arc_case{"size_too_large",
                 "4294967297 1 END",
                 1,
                 all_ten,
                 {},
                 "number out of range in arc file"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ArcFile, RemovesBelowAnIdentityThatIsNoLongerLive) {
    set_common(10, 2, 2, 2);
    fill(10);
    // Identity 3 goes on the stack first and so ends up at the bottom. The walk then removes 0, 1
    // and 2, finds 4 where the archive asks for 3 and stops: 4 and above stay, 8 included, and the
    // stack reads 2, 1, 0, 3 from the top.
    ASSERT_EQ(remove_individual(3), 0);
    write_file(arc_file(), "2 3 8 END");
    EXPECT_EQ(read_arc(), 1);
    EXPECT_EQ(live_ids(), (std::vector<int>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(stacked_ids(), (std::vector<int>{2, 1, 0, 3}));
    EXPECT_EQ(logged(), (std::vector<std::string>{std::string("variator.cpp: ") + not_live}));
    expect_store_consistent();
}

TEST_F(ArcFile, GivesUpWhenARemovalFails) {
    set_common(10, 2, 2, 2);
    fill(10);
    write_file(arc_file(), "1 5 END");
    fail_allocations(2); /* the array, the node of 0; the node of 1 fails */
    EXPECT_EQ(read_arc(), 1);
    EXPECT_EQ(live_ids(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9})) << "0 and 1 stay removed";
    // Identity 1 is neither live nor stacked, because the push of its number failed after it had
    // been taken out, so the stack cannot hand it out again. The size counts the live ones: 10 - 2
    // = 8.
    EXPECT_EQ(stacked_ids(), (std::vector<int>{0}));
    EXPECT_EQ(get_size(), 8);
    // The failed push has logged its own entry, and read_arc passes the failure on without adding
    // a second one.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "variator_internal.cpp: Pushing a free identity to stack failed."}));
}

TEST_F(ArcFile, WithoutMemoryForTheArrayChangesNothing) {
    set_common(10, 2, 2, 2);
    fill(10);
    write_file(arc_file(), "1 5 END");
    // The first allocation of read_arc is the array for the archive. It comes before any removal,
    // so its failure must leave all ten identities in place.
    fail_allocations(0);
    EXPECT_EQ(read_arc(), 1);
    EXPECT_EQ(live_ids(), all_ten);
    EXPECT_EQ(logged(), (std::vector<std::string>{"variator.cpp: variator out of memory"}));
}

TEST_F(ArcFile, StopsWithoutAFile) {
    EXPECT_EXIT(read_arc(), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator.cpp"));
}

/* ---------------------------------------------------------------- error log */

using ErrorLog = VariatorFixture;

// A null unit and a line of -1 stand for "not given", and each takes its part out of the entry.
// The four cases are the four combinations.
struct log_form_case {
    const char *name;
    const char *unit;
    int line;
    const char *after_date; /* what follows the date */
};

class LogForm : public VariatorFixture, public ::testing::WithParamInterface<log_form_case> {};

TEST_P(LogForm, EntryTakesTheFormItsArgumentsChoose) {
    const log_form_case &c = GetParam();
    // The clock is read before and after the call, since the second may change in between. The
    // entry's date must equal one of the seconds from the first reading to the second.
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(log_error(error_log, c.unit, c.line, "the message"), 0);
    const std::time_t after = std::time(nullptr);
    const std::string entry = read_file(error_log);
    // The date takes 19 characters: 10 for day, month and year, a blank and 8 for the time. This
    // must be an ASSERT, because substr(19) would throw on a shorter entry.
    ASSERT_GE(entry.size(), 19u);
    EXPECT_EQ(entry.substr(19), c.after_date);
    /* The date is the local time of the call, day first. */
    bool dated = false;
    for (std::time_t t = before; t <= after; ++t) {
        char date[64];
        std::tm local;
        localtime_r(&t, &local);
        std::strftime(date, sizeof date, "%d.%m.%Y %H:%M:%S", &local);
        dated = dated || entry.substr(0, 19) == date;
    }
    EXPECT_TRUE(dated) << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LogForm,
    ::testing::Values(log_form_case{"unit_and_line", "variator.cpp", 42,
                                    " in file variator.cpp at line 42: the message\n"},
                      log_form_case{"unit_only", "variator.cpp", -1,
                                    " in file variator.cpp: the message\n"},
                      log_form_case{"line_only", nullptr, 42, " at line 42: the message\n"},
                      log_form_case{"neither", nullptr, -1, ": the message\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ErrorLog, EntriesAreAppendedAfterEarlierOnes) {
    // The earlier text shows whether the log is opened for appending; an open that emptied the
    // file would lose this line.
    write_file(error_log, "an entry of an earlier run\n");
    log_error(error_log, "a.cpp", 1, "first");
    log_error(error_log, "b.cpp", 2, "second");
    const std::string text = read_file(error_log);
    EXPECT_TRUE(
        std::regex_match(text, std::regex("an entry of an earlier run\n" + date_pattern +
                                          " in file a\\.cpp at line 1: first\n" + date_pattern +
                                          " in file b\\.cpp at line 2: second\n")))
        << text;
}

TEST_F(ErrorLog, WithoutALogPathTheEntryGoesToStandardError) {
    // Without a path the form no longer depends on the arguments: the unit is left out even when
    // it is given, and the line is printed even when it is -1.
    for (const char *unit : {"variator.cpp", static_cast<const char *>(nullptr)}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(log_error(nullptr, unit, -1, "to the console"), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(
            std::regex_match(err, std::regex(date_pattern + " at line -1: to the console\n")))
            << err;
    }
    EXPECT_TRUE(test_util::fs::is_empty(dir.path()));
}

TEST_F(ErrorLog, ALogThatCannotBeOpenedStops) {
    // A directory at the log's name makes the open fail, so the stop comes from the check of the
    // open and not from the write.
    test_util::fs::create_directory(error_log);
    EXPECT_EXIT(log_error(error_log, "x.cpp", 1, "lost"), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator.cpp"));
}

/* The report says what the entry would have said, since the log cannot. */
TEST_F(ErrorLog, ALogThatCannotBeWrittenStopsWithTheEntry) {
    // Linux lets /dev/full be opened like any device but fails each write to it with "No space
    // left on device", so the failure shows at the write and the open passes.
    test_util::fs::create_symlink("/dev/full", error_log);
    EXPECT_EXIT(LOG_ERROR("invalid state read"), ::testing::ExitedWithCode(3),
                assertion_regex(std::string(error_log) + " written (No space left on device) "
                                                         "with the entry \"invalid state read\"",
                                "variator.cpp"));
    // state_error must stop in the same way, and the entry quoted in its report is the text it
    // would have logged. Both calls run in children, so the link still stands for the second.
    EXPECT_EXIT(state_error(2, 7), ::testing::ExitedWithCode(3),
                assertion_regex(std::string(error_log) + " written (No space left on device) "
                                                         "with the entry \"error in state 2\"",
                                "variator.cpp"));
}

TEST_F(ErrorLog, ReportingMacroNamesThisFileAndLine) {
    // The number is that of the next line, where the macro is used. Nothing may be put between the
    // two lines, or the expected number no longer matches.
    const int line = __LINE__ + 1;
    LOG_ERROR("from the test");
    EXPECT_EQ(logged(), (std::vector<std::string>{"variator_test.cpp: from the test"}));
    EXPECT_NE(read_file(error_log).find(" at line " + std::to_string(line) + ": "),
              std::string::npos);
}

/* ---------------------------------------------------------------- driver, as the real program */

namespace fs = test_util::fs;
using namespace std::chrono_literals;

/*
** Closes of the files in one directory, in the order the kernel saw them: a file's close after
** writing shows that its content is complete, and a close after reading is one read of it.
*/
class FileEvents {
  public:
    // One close of a file in the watched directory. wrote tells whether the file had been open for
    // writing; the defaulted comparison lets whole event lists be compared with EXPECT_EQ.
    struct event {
        std::string name;
        bool wrote;
        bool operator==(const event &) const = default;
    };

    // The descriptor is non-blocking so that draining stops when the queue is empty. The watch
    // sees only what happens after it is set, so the object must exist before the program under
    // test starts.
    explicit FileEvents(const fs::path &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
            throw std::runtime_error("inotify failed");
    }
    ~FileEvents() { close(fd_); }
    // A copy would hold the same descriptor and close it a second time.
    FileEvents(const FileEvents &) = delete;
    FileEvents &operator=(const FileEvents &) = delete;

    // The result serves as a mark: passed later as from, it selects the events that came after
    // this call. Marks stay valid because events are only appended.
    std::size_t count() {
        drain();
        return events_.size();
    }

    /* The events from index from on, at most n of them. */
    std::vector<event> since(std::size_t from, std::size_t n = SIZE_MAX) {
        drain();
        // Limiting n first keeps from + n from wrapping round when n is SIZE_MAX. With 12 events,
        // from 9 and n 10, the end is min(12, 19) = 12 and three events come back. from must not
        // exceed the number of events.
        const std::size_t end = std::min(events_.size(), from + std::min(n, events_.size()));
        return std::vector<event>(events_.begin() + static_cast<long>(from),
                                  events_.begin() + static_cast<long>(end));
    }

    /* The names of the files written from index from on, the error log left out. */
    std::vector<std::string> written_since(std::size_t from) {
        std::vector<std::string> names;
        for (const event &e : since(from))
            if (e.wrote && e.name != error_log)
                names.push_back(e.name);
        return names;
    }

    /* How often name was read (or written) from index from on. */
    std::size_t closes(const std::string &name, bool wrote, std::size_t from) {
        std::size_t n = 0;
        for (const event &e : since(from))
            n += e.name == name && e.wrote == wrote;
        return n;
    }

    /*
    ** The events from index from on without the reads of the state file that lead them: a
    ** read that overlapped the selector's write saw the old state and is followed by another.
    */
    std::vector<event> after_state_reads(std::size_t from) {
        std::vector<event> rest = since(from);
        std::size_t lead = 0;
        while (lead < rest.size() && rest[lead] == event{"x_sta", false})
            ++lead;
        rest.erase(rest.begin(), rest.begin() + static_cast<long>(lead));
        return rest;
    }

    /* The index just after the first write of name at or after index from. */
    std::size_t after_write(const std::string &name, std::size_t from) {
        // The kernel queues the event as the file is closed, so a caller whose own write has
        // returned finds it here without waiting. A missing event is therefore an error of the
        // test and throws.
        drain();
        for (std::size_t i = from; i < events_.size(); ++i)
            if (events_[i].wrote && events_[i].name == name)
                return i + 1;
        throw std::runtime_error("no write of " + name);
    }

  private:
    void drain() {
        // The records are read in place through an inotify_event pointer, so the buffer must have
        // that type's alignment.
        alignas(inotify_event) char buffer[1 << 16];
        ssize_t got;
        // One read returns a number of whole records. The loop goes on until read gives -1 on the
        // empty queue, so events that arrive during the loop are collected too.
        while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                /* The lock is held for the whole run and closed only as the program ends. */
                if (e->len > 0 && !std::string_view(e->name).ends_with(".lock"))
                    events_.push_back({e->name, (e->mask & IN_CLOSE_WRITE) != 0});
                // Records vary in length: a fixed header, then len bytes of name including its
                // padding. Adding both leads to the next record; a step of the header alone would
                // land inside a name.
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    int fd_;
    std::vector<event> events_;
};

// These two build the expected events, W for a close after writing and R for a close after
// reading, so that a turn reads as a short sequence.
FileEvents::event W(const char *name) { return {name, true}; }
FileEvents::event R(const char *name) { return {name, false}; }

// The tests vary only the generation limit and the recombination type; what they do not set comes
// from local_setting. The default type lets variation succeed, and one test passes 7 to make it
// fail.
std::string parameters(int maxgen, int recombination_type = recombination_one_point) {
    return test_util::local_setting()
        .set("maxgen", maxgen)
        .set("recombination_type", recombination_type)
        .set("bit_turn_probability", "0.1")
        .text();
}

const std::string &program = test_util::variator_run::program();
const std::string archive = "2 0 1 END"; /* both individuals of the first population */

/* The real program in a directory of its own, with a parameter file and a cfg file. */
class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two objectives and counts of two give both population files the head 2 * (2 + 1) = 6
        // that the patterns below expect.
        program_run.put_setting(test_util::cfg_text(2, 2, 2, 2), parameters(3));
    }

    /* In place, as the selector writes: the tests count the closes of each file. */
    void put(const std::string &name, const std::string &content) { dir.put(name, content); }
    std::string get(const std::string &name) { return dir.get(name); }

    void start(const std::string &poll = "0.01") {
        // The program runs inside the directory, so the names in its arguments and the files it
        // writes are relative to it.
        run = std::make_unique<test_util::Process>(program_run.command(poll), dir.path());
    }

    /* Starts the program and lets it take its first turn; started marks its first event. */
    void start_initialised(const std::string &poll = "0.01") {
        // The mark is taken before the start, so the resets made by the program right after its
        // start are counted too.
        started = events.count();
        start(poll);
        // The state file is written twice on the way: 0 at the end of the resets and 1 at the end
        // of the first turn. Waiting for the second write shows that the ini file is complete.
        ASSERT_TRUE(
            test_util::wait_until([&] { return events.closes("x_sta", true, started) == 2; }, 10s));
        ASSERT_EQ(get("x_sta"), "1");
    }

    /* Writes a state as the selector does; the index of the events that follow it. */
    std::size_t set_state(const std::string &state) {
        // The mark before the write serves to find that write, and the index returned lies just
        // after it. The selector's own event is thus left out of what the tests count as the
        // driver's work.
        const std::size_t before = events.count();
        put("x_sta", state);
        return events.after_write("x_sta", before);
    }

    /* Waits until the driver has read the state file n times since index from. */
    bool reads_state(std::size_t n, std::size_t from) {
        // The test waits for closes after reading and not for a fixed time, so it follows the
        // driver's real progress; the 10 seconds only bound a failure.
        return test_util::wait_until([&] { return events.closes("x_sta", false, from) >= n; }, 10s);
    }

    test_util::ProcessResult finish() { return run->finish(10s); }

    // The order of the members matters. The directory must exist before the watch on it, and run
    // comes after both, so it is destroyed before the watch and the directory.
    test_util::variator_run program_run;
    const test_util::TempDir &dir = program_run.dir();
    FileEvents events{dir.path()};
    std::unique_ptr<test_util::Process> run;
    std::size_t started = 0;
};

/* Matches the whole text with an ECMAScript regex. */
::testing::AssertionResult matches(const std::string &text, const std::string &pattern) {
    if (std::regex_match(text, std::regex(pattern)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not match " << pattern;
}

TEST_F(Driver, WrongArgumentCountCreatesNoFile) {
    test_util::TempDir empty;
    for (std::size_t n : {0u, 1u, 2u, 4u, 5u}) {
        SCOPED_TRACE(n);
        // The counts 0, 1, 2, 4 and 5 leave out the right one, 3. The vector has one element more
        // than n because its first element is the program itself.
        std::vector<std::string> args(n + 1, "x");
        args[0] = program;
        test_util::ProcessResult r = test_util::run_process(args, empty.path(), 10s);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "Variator - wrong number of arguments\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::is_empty(empty.path()));
    }
}

/* Only --help or --version as the one argument is answered; every near miss is a wrong call. */
TEST_F(Driver, HelpAndVersionAloneAreAnsweredAndNothingElse) {
    test_util::TempDir empty;
    const std::vector<std::vector<std::string>> wrong = {{"-h"},
                                                         {"help"},
                                                         {"--HELP"},
                                                         {"--help "},
                                                         {"--helpx"},
                                                         {"--version=1"},
                                                         {"-V"},
                                                         {"--help", "--version"},
                                                         {"--help", "x", "y", "z"},
                                                         {"x", "--help"}};
    for (const std::vector<std::string> &words : wrong) {
        SCOPED_TRACE(words[0] + " and " + std::to_string(words.size() - 1) + " more");
        std::vector<std::string> args{program};
        args.insert(args.end(), words.begin(), words.end());
        test_util::ProcessResult r = test_util::run_process(args, empty.path(), 10s);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "Variator - wrong number of arguments\n");
        EXPECT_EQ(r.err, "");
    }
    test_util::ProcessResult help = test_util::run_process({program, "--help"}, empty.path(), 10s);
    EXPECT_EQ(help.exit_code, 0);
    // Searching backwards from position 0 can match only at the start, so this compares the first
    // line and leaves the rest of the help text free.
    EXPECT_EQ(help.out.rfind("usage: variator <local parameter file> <exchange file prefix> "
                             "<poll seconds>\n",
                             0),
              0u)
        << help.out;
    EXPECT_EQ(help.err, "");
    test_util::ProcessResult version =
        test_util::run_process({program, "--version"}, empty.path(), 10s);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("variator ") + package_version() + "\n");
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST_F(Driver, PollThatIsNotANonNegativeNumberStopsBeforeAnyFile) {
    for (const char *poll : {"-1", "-0.001", "abc", "", " ", "nan", "inf", "x0.5"}) {
        SCOPED_TRACE(poll);
        test_util::ProcessResult r =
            test_util::run_process(program_run.command(poll), dir.path(), 10s);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_TRUE(matches(r.err, assertion_regex("poll >= 0", "variator.cpp")));
        EXPECT_EQ(r.out, "");
        // The directory must hold just the two files written by the set-up: no file was reset and
        // no lock or log was created, so the check comes before all of that.
        std::vector<std::string> files;
        for (const auto &entry : fs::directory_iterator(dir.path()))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"params", "x_cfg"}));
    }
}

TEST_F(Driver, PollTooShortStopsAtTheFirstWait) {
    // These values pass the check poll >= 0 at the start and fail only in the wait itself. 0.005
    // seconds are 5 milliseconds, and 0.0099 must not be rounded up to the 10 that would pass.
    const std::pair<const char *, const char *> cases[] = {
        {"0", "sec > 0"}, {"0.0", "sec > 0"}, {"0.005", "msec >= 10"}, {"0.0099", "msec >= 10"}};
    for (const auto &[poll, check] : cases) {
        SCOPED_TRACE(poll);
        // The state file is emptied before each round, as otherwise the 1 left by the round before
        // would satisfy the check below.
        put("x_sta", "");
        test_util::ProcessResult r =
            test_util::run_process(program_run.command(poll), dir.path(), 10s);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_TRUE(matches(r.err, assertion_regex(check, "variator_internal.cpp")));
        EXPECT_EQ(get("x_sta"), "1") << "the first turn runs before the first wait";
        EXPECT_TRUE(matches(get("x_ini"), "6\n0 [^\n]*\n1 [^\n]*\nEND"));
    }
}

TEST_F(Driver, StartUpResetsTheFilesThenInitialisesWithoutWaiting) {
    start_initialised();
    // The resets run in the order var, sel, ini, arc, state. The driver then reads the 0 it has
    // just written, reads both parameter files, writes the first population and last the state 1.
    // Only ten events are compared, because the driver goes on reading the state at each poll.
    EXPECT_EQ(events.since(started, 10),
              (std::vector<FileEvents::event>{W("x_var"), W("x_sel"), W("x_ini"), W("x_arc"),
                                              W("x_sta"), R("x_sta"), R("x_cfg"), R("params"),
                                              W("x_ini"), W("x_sta")}));
    EXPECT_EQ(get("x_var"), "0");
    EXPECT_EQ(get("x_sel"), "0");
    EXPECT_EQ(get("x_arc"), "0");
    EXPECT_TRUE(matches(get("x_ini"), "6\n0 [^\n]*\n1 [^\n]*\nEND"));
}

TEST_F(Driver, ArgumentsAreTheirFirstWords) {
    // Blanks and a tab stand before the words and further text after them; the program must use
    // "params", "x_" and "0.01". Taking the whole text would give names of files that do not
    // exist.
    run = std::make_unique<test_util::Process>(
        std::vector<std::string>{program, "  params and more", "\tx_ y_", " 0.01 seconds"},
        dir.path());
    ASSERT_TRUE(test_util::wait_until([&] { return get("x_sta") == "1"; }, 10s));
    EXPECT_TRUE(matches(get("x_ini"), "6\n0 [^\n]*\n1 [^\n]*\nEND"));
    set_state("4");
    EXPECT_EQ(finish().exit_code, 0);
    EXPECT_EQ(get("x_sta"), "5");
}

TEST_F(Driver, BlankPrefixIsTheEmptyPrefix) {
    // A prefix argument of one blank holds no word, so the cfg file is plainly "cfg". One
    // individual with one objective gives the ini head 1 * (1 + 1) = 2.
    put("cfg", "alpha 1 mu 1 lambda 1 dim 1");
    run = std::make_unique<test_util::Process>(
        std::vector<std::string>{program, "params", " ", "0.01"}, dir.path());
    ASSERT_TRUE(test_util::wait_until([&] { return get("sta") == "1"; }, 10s));
    EXPECT_TRUE(matches(get("ini"), "2\n0 [^\n]*\nEND"));
    EXPECT_EQ(get("var"), "0");
}

TEST_F(Driver, StartUpResetStopsAtAFileThatCannotBeWritten) {
    for (const char *name : {"x_var", "x_sel", "x_ini"})
        put(name, "old");
    // The directory blocks the fourth of the five resets. The three before it must have been made,
    // and the state file, which is the fifth, must not exist.
    fs::create_directory(dir.file("x_arc"));
    test_util::ProcessResult r = test_util::run_process(program_run.command(), dir.path(), 10s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(matches(r.err, assertion_regex("fp != NULL", "variator.cpp")));
    for (const char *name : {"x_var", "x_sel", "x_ini"})
        EXPECT_EQ(get(name), "0") << name << " is reset before the arc file";
    EXPECT_FALSE(fs::exists(dir.file("x_sta")));
}

TEST_F(Driver, MissingCfgStopsTheFirstTurn) {
    fs::remove(dir.file("x_cfg"));
    test_util::ProcessResult r = test_util::run_process(program_run.command(), dir.path(), 10s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(matches(r.err, assertion_regex("fp != NULL", "variator_internal.cpp")));
    // The start-up wrote this 0 before the first turn. A turn that stops while reading its
    // parameters leaves it there.
    EXPECT_EQ(get("x_sta"), "0");
}

/* States that are not the variator's: the driver reads again after each wait, touching nothing. */
class DriverWaits : public Driver, public ::testing::WithParamInterface<const char *> {};

TEST_P(DriverWaits, OnAStateThatIsNotItsOwn) {
    const std::string state = GetParam();
    start_initialised("0.05");
    // The clock is read before the state is written. From the first to the fourth read lie three
    // waits of 50 milliseconds, so at least 150 must have passed.
    const auto written = std::chrono::steady_clock::now();
    const std::size_t from = set_state(state);
    ASSERT_TRUE(reads_state(4, from));
    EXPECT_GE(std::chrono::steady_clock::now() - written, 150ms) << "a full wait between reads";
    EXPECT_TRUE(run->running());
    EXPECT_EQ(events.written_since(from), std::vector<std::string>{});
    EXPECT_EQ(get("x_sta"), state);
    // These three numbers are refused as states and logged. The rest of the cases are either
    // states that belong to the selector's side or no number at all, and for those the driver
    // waits without an entry.
    const bool out_of_range = state == "12" || state == "-1" || state == "99999999999";
    const std::size_t entries = events.closes(error_log, true, from);
    if (out_of_range) {
        EXPECT_EQ(entries, 1u) << "the first read logged, the others counted";
        EXPECT_TRUE(matches(get(error_log), date_pattern +
                                                " in file variator_internal\\.cpp at line \\d+: "
                                                "invalid state read\n"));
    } else {
        EXPECT_EQ(entries, 0u);
        EXPECT_FALSE(fs::exists(dir.file(error_log)));
    }
}

INSTANTIATE_TEST_SUITE_P(States, DriverWaits,
                         ::testing::Values("1", "3", "5", "6", "9", "10", "12", "-1", "99999999999",
                                           "abc", "", " \n"),
                         [](const auto &info) {
                             // A test name may hold only letters and digits, so "-1" becomes
                             // "sminus1" and " \n" becomes "sblankblank". The leading s gives the
                             // empty state a name too.
                             std::string name;
                             for (char c : std::string(info.param))
                                 name += std::isalnum(static_cast<unsigned char>(c))
                                             ? std::string(1, c)
                                         : c == '-' ? "minus"
                                                    : "blank";
                             return "s" + name;
                         });

TEST_F(Driver, State4EndsTheRunAfterOneWait) {
    // The second archive is the cleared file, which read_arc refuses. Then no output file is
    // written and an entry is logged, but the run still ends with state 5 and status 0.
    const std::pair<std::string, bool> cases[] = {{archive, true}, {"0", false}};
    for (const auto &[arc, output] : cases) {
        SCOPED_TRACE(arc);
        fs::remove(dir.file("out.txt"));
        fs::remove(dir.file(error_log));
        start_initialised("0.3");
        // The archive is written after the first turn, because the start-up resets the file to 0,
        // and before the state, because state 4 makes the driver read it.
        put("x_arc", arc);
        const std::size_t from = set_state("4");
        ASSERT_TRUE(reads_state(1, from));
        // The time is taken only when the test notices the read, which may be a little after the
        // driver began its wait. The bound is therefore half of the 0.3 seconds.
        const auto read = std::chrono::steady_clock::now();
        test_util::ProcessResult r = finish();
        EXPECT_GE(std::chrono::steady_clock::now() - read, 150ms) << "one wait after reading 4";
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(get("x_sta"), "5");
        EXPECT_EQ(fs::exists(dir.file("out.txt")), output);
        std::vector<std::string> written = {"x_sta"};
        if (output)
            written.insert(written.begin(), "out.txt");
        EXPECT_EQ(events.written_since(from), written);
        if (!output) {
            EXPECT_TRUE(matches(get(error_log), date_pattern + " in file variator\\.cpp at line "
                                                               "\\d+: size<=0 in arc file!\n"));
        }
    }
}

TEST_F(Driver, State7WritesFourThenEndsWithoutReadingAgain) {
    start_initialised();
    put("x_arc", archive);
    const std::size_t from = set_state("7");
    test_util::ProcessResult r = finish();
    EXPECT_EQ(r.exit_code, 0);
    // The first write is the 4 and the last the 5. No read of the state file stands between them,
    // so the driver goes on from its own 4 without looking at the file again.
    EXPECT_EQ(events.after_state_reads(from),
              (std::vector<FileEvents::event>{W("x_sta"), R("x_arc"), W("out.txt"), W("x_sta")}));
    EXPECT_EQ(get("x_sta"), "5");
    EXPECT_TRUE(matches(get("out.txt"), "0 [^\n]*\n1 [^\n]*\n"));
}

TEST_F(Driver, State8WritesTheOutputEmptiesThePopulationThenWrites9) {
    start_initialised();
    put("x_arc", archive);
    std::size_t from = set_state("8");
    // The first read may be the one that starts the turn; further reads show that the driver is
    // polling again and the turn is over.
    ASSERT_TRUE(reads_state(3, from));
    EXPECT_EQ(events.written_since(from), (std::vector<std::string>{"out.txt", "x_sta"}));
    EXPECT_EQ(get("x_sta"), "9");
    EXPECT_TRUE(matches(get("out.txt"), "0 [^\n]*\n1 [^\n]*\n"));
    /* The next initialisation numbers from 0 again: the store was emptied. The 0 after 11 is
       renamed into place, the 1 after it written in place. */
    from = set_state("11");
    ASSERT_TRUE(
        test_util::wait_until([&] { return events.closes("x_sta", true, from) == 1; }, 10s));
    EXPECT_TRUE(matches(get("x_ini"), "6\n0 [^\n]*\n1 [^\n]*\nEND"));
}

/*
** The 0 that follows 11 is shorter, so it is written aside and renamed over the state file
** (in place, "11" would read "01" for a moment); the 1 after it is written in place.
*/
TEST_F(Driver, State11WritesZeroAndInitialisesAtOnceKeepingThePopulation) {
    start_initialised();
    const std::size_t from = set_state("11");
    ASSERT_TRUE(
        test_util::wait_until([&] { return events.closes("x_sta", true, from) == 1; }, 10s));
    const std::vector<FileEvents::event> turns = events.after_state_reads(from);
    ASSERT_GE(turns.size(), 6u);
    // A rename closes nothing, so the 0 shows only as a write of x_sta.variator, followed by the
    // read of the state file that holds it. Later events are left out because the polling goes on.
    EXPECT_EQ(std::vector<FileEvents::event>(turns.begin(), turns.begin() + 6),
              (std::vector<FileEvents::event>{W("x_sta.variator"), R("x_sta"), R("x_cfg"),
                                              R("params"), W("x_ini"), W("x_sta")}));
    EXPECT_EQ(get("x_sta"), "1");
    EXPECT_TRUE(matches(get("x_ini"), "6\n2 [^\n]*\n3 [^\n]*\nEND"))
        << "a restart empties nothing, so the new individuals take new identities";
}

TEST_F(Driver, State2AtTheGenerationLimitEndsTheRunWithoutClearing) {
    // With a limit of 1 the first population already uses up the generations, so state 2 leads to
    // the end of the run and not to a new population.
    put("params", parameters(1));
    start_initialised();
    put("x_sel", archive);
    put("x_arc", archive);
    // A 5 is not the 0 that marks the offspring as taken. In an ordinary turn it would hold the
    // driver back, so the run's ending shows that the file plays no part here.
    put("x_var", "5");
    const std::size_t from = set_state("2");
    test_util::ProcessResult r = finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(events.written_since(from), (std::vector<std::string>{"x_sta", "out.txt", "x_sta"}));
    EXPECT_EQ(events.closes("x_var", false, from), 0u) << "the var file is not consulted";
    EXPECT_EQ(get("x_sel"), archive);
    EXPECT_EQ(get("x_arc"), archive);
    EXPECT_EQ(get("x_var"), "5");
    EXPECT_EQ(get("x_sta"), "5");
}

/*
** A state-2 turn whose input is not ready is taken again once at once, and then each time an
** exchange file has been written, or after the polling interval. The interval here is a minute:
** the attempts stay at two while nothing changes, a write of another file of the prefix brings
** one more, and the write that makes the input ready ends the wait at once. A failure logged by
** every attempt stands in the log once, and its count follows when the retries end.
*/
struct retry_case {
    const char *name;
    const char *var;
    const char *sel;
    const char *attempt;    /* the file every attempt reads */
    const char *ready_file; /* the write that makes the input ready */
    const char *ready_content;
    const char *logged; /* the entry of each attempt, or none */
};

class DriverRetries : public Driver, public ::testing::WithParamInterface<retry_case> {};

TEST_P(DriverRetries, WaitForTheNextChangeOfTheFiles) {
    const retry_case &c = GetParam();
    // The interval is 60 seconds and the waits below end after 10, so an attempt seen here cannot
    // come from the polling interval.
    start_initialised("60");
    put("x_var", c.var);
    put("x_sel", c.sel);
    put("x_arc", archive);
    std::size_t from = set_state("2");
    auto attempts = [&] { return events.closes(c.attempt, false, from); };
    ASSERT_TRUE(test_util::wait_until([&] { return attempts() >= 2; }, 10s));
    // The pause gives an unwanted third attempt time to show itself before the count is compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(attempts(), 2u) << "the retries wait for a change";
    // The content is the same setting as before; what matters is that a file of the prefix is
    // written. The write is the test's own, and it must be the sole one since the state was set.
    put("x_cfg", "alpha 2 mu 2 lambda 2 dim 2");
    EXPECT_TRUE(test_util::wait_until([&] { return attempts() >= 3; }, 10s));
    EXPECT_EQ(events.written_since(from), std::vector<std::string>{"x_cfg"});
    EXPECT_EQ(get("x_sta"), "2");

    const std::size_t before = events.count();
    put(c.ready_file, c.ready_content);
    // The mark moves past the test's write, so the list below holds the driver's writes alone.
    from = events.after_write(c.ready_file, before);
    ASSERT_TRUE(
        test_util::wait_until([&] { return events.closes("x_sta", true, from) == 1; }, 10s));
    // The new population is written before sel and arc are cleared, and the state 3 comes last,
    // when the files it announces are complete.
    EXPECT_EQ(events.written_since(from),
              (std::vector<std::string>{"x_var", "x_sel", "x_arc", "x_sta"}));
    EXPECT_EQ(get("x_sta"), "3");
    EXPECT_EQ(get("x_sel"), "0");
    EXPECT_EQ(get("x_arc"), "0");
    // The archive keeps 0 and 1, so no identity is free for reuse and the offspring take 2 and 3.
    EXPECT_TRUE(matches(get("x_var"), "6\n2 [^\n]*\n3 [^\n]*\nEND"));
    if (c.logged == nullptr) {
        EXPECT_EQ(get(error_log), "");
        return;
    }
    // The first entry is logged at once. The second is the same text with the number of
    // repetitions, which is at least 1 because the driver had made more than one attempt before
    // the input was ready.
    const std::string entry = date_pattern + " in file variator\\.cpp at line (\\d+): ";
    EXPECT_TRUE(matches(get(error_log), entry + escape_regex(c.logged) + "\n" + entry +
                                            escape_regex(c.logged) +
                                            " \\(repeated [1-9]\\d* more times\\)\n"))
        << get(error_log);
}

INSTANTIATE_TEST_SUITE_P(Inputs, DriverRetries,
                         ::testing::Values(retry_case{"offspring_not_taken", "7", "2 0 1 END",
                                                      "x_var", "x_var", "0", nullptr},
                                           retry_case{"sel_not_ready", "0", "2 0", "x_sel", "x_sel",
                                                      "2 0 1 END",
                                                      "EOF reached before array filled"}),
                         [](const auto &info) { return std::string(info.param.name); });

/* A failed hook: its own entries, then the state error's entry and an empty line; status 1. */
void expect_state_error(const test_util::ProcessResult &r, const std::string &log, int state,
                        const std::vector<std::string> &entries) {
    // A failed hook ends the program with status 1, unlike a failed check, which ends it with 3.
    // The message goes to standard output and has a blank before its line end.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "error in state " + std::to_string(state) + " \n");
    std::string pattern;
    for (const std::string &e : entries)
        pattern +=
            date_pattern + " in file variator_user\\.cpp at line \\d+: " + escape_regex(e) + "\n";
    // The last entry names a line but no source file, unlike those of the hook before it, and
    // carries the same trailing blank as the message.
    pattern += date_pattern + " at line \\d+: error in state " + std::to_string(state) + " \n\n";
    EXPECT_TRUE(matches(log, pattern));
}

TEST_F(Driver, FailedInitialisationStopsInState0) {
    // Three objectives are refused. The refusal passes through two levels, and each logs its own
    // entry, the inner one first.
    put("x_cfg", "alpha 2 mu 2 lambda 2 dim 3");
    test_util::ProcessResult r = test_util::run_process(program_run.command(), dir.path(), 10s);
    expect_state_error(r, get(error_log), 0,
                       {"can't handle that dimension", "couldn't read local parameters"});
    EXPECT_EQ(get("x_sta"), "0");
    EXPECT_EQ(get("x_ini"), "0");
}

TEST_F(Driver, FailedVariationStopsInState2) {
    // A recombination type of 7 does not disturb the initialisation and is refused only when the
    // offspring are made, so the failure falls in state 2.
    put("params", parameters(3, 7));
    start_initialised();
    put("x_sel", archive);
    put("x_arc", archive);
    set_state("2");
    test_util::ProcessResult r = finish();
    expect_state_error(r, get(error_log), 2, {"recombination failed!"});
    EXPECT_EQ(get("x_sta"), "2");
    EXPECT_EQ(get("x_var"), "0");
    EXPECT_EQ(get("x_sel"), archive) << "not cleared";
}

/*
** The state changes last: when a file of the turn cannot be written, the program stops and
** the state file still holds the state that the turn handled.
*/
struct last_case {
    const char *name;
    const char *state;   /* written by the selector */
    const char *blocked; /* made a directory, so it cannot be written */
    const char *check;
    const char *unit;
    const char *left; /* the state file afterwards */
};

class DriverWritesStateLast : public Driver, public ::testing::WithParamInterface<last_case> {};

TEST_P(DriverWritesStateLast, AfterEveryFileOfTheTurn) {
    const last_case &c = GetParam();
    start_initialised();
    // The output is written only when the archive can be read, so without this archive the cases
    // of states 7 and 8 would not reach the blocked file.
    put("x_arc", archive);
    // The ini file exists after the first turn and must make way for the directory. For out.txt
    // there is nothing yet, and removing a missing name is no error.
    fs::remove(dir.file(c.blocked));
    fs::create_directory(dir.file(c.blocked));
    set_state(c.state);
    test_util::ProcessResult r = finish();
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(matches(r.err, assertion_regex(c.check, c.unit)));
    EXPECT_EQ(get("x_sta"), c.left);
}

// The state left is the last one written before the blocked file. From 11 the driver has already
// written 0 when the ini file fails, and from 7 it has written 4 when the output fails. From 8 it
// writes nothing before the output, so the selector's own 8 remains.
INSTANTIATE_TEST_SUITE_P(Turns, DriverWritesStateLast,
                         ::testing::Values(last_case{"ini_before_1", "11", "x_ini", "fp != NULL",
                                                     "variator.cpp", "0"},
                                           last_case{"output_before_5", "7", "out.txt",
                                                     "fp_out != NULL", "variator_user.cpp", "4"},
                                           last_case{"output_before_9", "8", "out.txt",
                                                     "fp_out != NULL", "variator_user.cpp", "8"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
