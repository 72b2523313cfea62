/*
** Allocation failure: every "variator out of memory" path and the failed push of a free
** identity, first one operation at a time (message, result, what the store holds, no block
** left behind), then through whole runs of the driver, where each allocation in turn fails.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "fail_alloc.h"
#include "robust_util.h"
#include "variator.h"
#include "variator_fixture.h"
#include "variator_internal.h"
#include "variator_user.h"

using namespace robust;

namespace {

const std::string params_text = local_setting().set("maxgen", 3).text();

const std::string oom_generic = "variator.cpp: variator out of memory";
const std::string oom_user = "variator_user.cpp: variator out of memory";
const std::string push_failed = "variator_internal.cpp: Pushing a free identity to stack failed.";

void add_random(int count) {
    for (int i = 0; i < count; ++i)
        ASSERT_NE(add_individual(new_random_individual()), -1);
}

/* The n-th allocation from now fails; none for 0. */
void fail_nth(long n) {
    if (n == 0)
        stop_failing_allocations();
    else
        fail_allocations(static_cast<int>(n - 1));
}

/* The parameters read, and no block held before the test nor left after it. */
class InProcess : public VariatorFixture {
  public:
    using VariatorFixture::live_ids;

  protected:
    void SetUp() override {
        VariatorFixture::SetUp();
        write_file(cfg_file(), cfg_text(5, 2, 2, 2));
        write_file(parameter_file(), params_text);
        read_common_parameters();
        read_local_parameters();
        ASSERT_EQ(live_blocks(), 0);
    }
    void TearDown() override {
        VariatorFixture::TearDown();
        EXPECT_EQ(live_blocks(), 0) << "a block was never released";
    }
};

TEST_F(InProcess, SeamReplacesTheLibraryAllocator) {
    fail_nth(2);
    {
        owned_array<int> first = allocate_array<int>(4);
        EXPECT_TRUE(first);
        EXPECT_EQ(live_blocks(), 1);
        EXPECT_FALSE(allocate_array<int>(4));
        EXPECT_TRUE(allocate_array<int>(4)) << "only the n-th allocation fails";
    }
    EXPECT_EQ(allocations_asked(), 3);
    EXPECT_EQ(live_blocks(), 0);
}

/*
** One failing operation: prepare runs with every allocation granted, then the n-th allocation
** of act fails. act gives the operation's result, check what must hold afterwards.
*/
struct failure_case {
    const char *name;
    std::function<void(const TempDir &)> prepare;
    long nth;
    std::function<int()> act;
    int result;
    std::vector<std::string> log;
    std::function<void(const TempDir &)> check;
};

class OneOperation : public InProcess, public ::testing::WithParamInterface<failure_case> {};

TEST_P(OneOperation, LogsAndFailsAsItShould) {
    const failure_case &c = GetParam();
    c.prepare(dir);
    fail_nth(c.nth);
    EXPECT_EQ(c.act(), c.result);
    fail_nth(0);
    EXPECT_EQ(logged(), c.log);
    c.check(dir);
}

void nothing(const TempDir &) {}

/* Identity arrays of variate are asked for before the sel and arc files are read. */
void initialised(const TempDir &dir) {
    ASSERT_EQ(initialize(), 0);
    write_file(dir.file("x_sel"), "2 0 1 END");
    write_file(dir.file("x_arc"), "5 0 1 2 3 4 END");
}

/* At the end and at a reset the arc file holds the archive. */
void initialised_with_archive_of_two(const TempDir &dir) {
    initialised(dir);
    write_file(dir.file("x_arc"), "2 0 1 END");
}

std::function<void(const TempDir &)> five_live_and_archive(const char *archive) {
    return [archive](const TempDir &dir) {
        add_random(5);
        write_file(dir.file("x_arc"), archive);
    };
}

individual *spare;

/* An operator given two copies that must come out unchanged, and no draw made. */
std::function<int()> crossover_keeps_both(int (*op)(individual *, individual *)) {
    return [op] {
        individual *a = get_individual(0), *b = get_individual(1);
        const std::vector<int> before_a = unpacked_bits(a), before_b = unpacked_bits(b);
        seed_random(7);
        int result = op(a, b);
        EXPECT_EQ(unpacked_bits(a), before_a);
        EXPECT_EQ(unpacked_bits(b), before_b);
        int next = next_random();
        seed_random(7);
        EXPECT_EQ(next, next_random()) << "no draw before the scratch space";
        return result;
    };
}

const failure_case cases[] = {
    {"FirstTable",
     [](const TempDir &) { spare = new_random_individual(); },
     1,
     [] { return add_individual(spare); },
     -1,
     {oom_generic},
     [](const TempDir &) {
         EXPECT_EQ(get_size(), 0);
         EXPECT_EQ(get_first(), -1);
         EXPECT_EQ(add_individual(new_random_individual()), 0) << "a later insertion tries again";
     }},
    {"GrownTable",
     [](const TempDir &) {
         for (int i = 0; i < 32200; ++i)
             add_individual(new_random_individual());
         spare = new_random_individual();
     },
     1,
     [] { return add_individual(spare); },
     -1,
     {oom_generic},
     [](const TempDir &) {
         EXPECT_EQ(get_size(), 32200);
         EXPECT_EQ(get_individual(32200), nullptr);
         EXPECT_NE(get_individual(32199), nullptr);
         individual *ind = new_random_individual();
         EXPECT_EQ(add_individual(ind), 32200) << "the store stays usable";
         EXPECT_EQ(get_individual(32200), ind);
     }},
    {"StackNodeOfRemoval",
     [](const TempDir &) { add_random(3); },
     1,
     [] { return remove_individual(0); },
     1,
     {push_failed},
     [](const TempDir &) {
         EXPECT_EQ(get_size(), 2);
         EXPECT_EQ(InProcess::live_ids(), (std::vector<int>{1, 2}));
         EXPECT_EQ(add_individual(new_random_individual()), 3) << "the lost identity stays lost";
     }},
    {"StackNodeOfClearing",
     [](const TempDir &) { add_random(3); },
     1,
     [] { return clear_population(); },
     0,
     {push_failed},
     [](const TempDir &) {
         EXPECT_EQ(get_first(), -1);
         EXPECT_EQ(live_blocks(), 0) << "every individual released all the same";
     }},
    {"RecordOfNewIndividual",
     nothing,
     1,
     [] { return new_random_individual() == nullptr; },
     1,
     {oom_user},
     nothing},
    {"BitsOfNewIndividual",
     nothing,
     2,
     [] { return new_random_individual() == nullptr; },
     1,
     {oom_user},
     nothing},
    {"RecordOfCopy",
     [](const TempDir &) { add_random(1); },
     1,
     [] { return copy_individual(get_individual(0)) == nullptr; },
     1,
     {oom_user},
     nothing},
    {"BitsOfCopy",
     [](const TempDir &) { add_random(1); },
     2,
     [] { return copy_individual(get_individual(0)) == nullptr; },
     1,
     {oom_user},
     nothing},
    {"ScratchOfOnePointCrossover",
     [](const TempDir &) { add_random(2); },
     1,
     crossover_keeps_both(one_point_crossover),
     1,
     {oom_user},
     nothing},
    {"ScratchOfUniformCrossover",
     [](const TempDir &) { add_random(2); },
     1,
     crossover_keeps_both(uniform_crossover),
     1,
     {oom_user},
     nothing},
    {"ArchiveArray",
     five_live_and_archive("2 1 3 END"),
     1,
     read_arc,
     1,
     {oom_generic},
     [](const TempDir &) {
         EXPECT_EQ(InProcess::live_ids(), (std::vector<int>{0, 1, 2, 3, 4}));
     }},
    {"StackNodeOfArchiveWalk",
     five_live_and_archive("2 4 2 END"),
     3,
     read_arc,
     1,
     {push_failed},
     [](const TempDir &) {
         EXPECT_EQ(InProcess::live_ids(), (std::vector<int>{2, 3, 4})) << "removals made stay made";
         EXPECT_EQ(read_arc(), 0) << "the next attempt goes on from there";
         EXPECT_EQ(InProcess::live_ids(), (std::vector<int>{2, 4}));
     }},
    {"IdentitiesOfInitialize",
     nothing,
     1,
     initialize,
     1,
     {oom_user},
     [](const TempDir &dir) {
         EXPECT_EQ(get_size(), 0);
         EXPECT_EQ(read_file(dir.file("x_ini")), "");
     }},
    {"TableOfInitialize",
     nothing,
     4,
     initialize,
     1,
     {oom_generic},
     [](const TempDir &) { EXPECT_EQ(get_size(), 0); }},
    {"SecondIndividualOfInitialize",
     nothing,
     5,
     initialize,
     1,
     {oom_user},
     [](const TempDir &) { EXPECT_EQ(InProcess::live_ids(), (std::vector<int>{0})); }},
    {"ParentsOfVariate", initialised, 1, variate, 1, {oom_user}, nothing},
    {"OffspringOfVariate", initialised, 2, variate, 1, {oom_user}, nothing},
    {"SparesOfVariate",
     initialised,
     3,
     variate,
     0,
     {},
     [](const TempDir &) {
         EXPECT_EQ(get_size(), 7) << "without room for spares the copies are made afresh";
         EXPECT_EQ(generation(), 2);
     }},
    {"ArchiveOfVariate",
     initialised,
     4,
     variate,
     2,
     {oom_generic},
     [](const TempDir &) {
         EXPECT_EQ(get_size(), 5);
         EXPECT_EQ(generation(), 1);
         EXPECT_EQ(variate(), 0) << "the retry goes through";
         EXPECT_EQ(generation(), 2);
     }},
    {"CopyOfVariation",
     initialised,
     5,
     variate,
     1,
     {oom_user, "variator_user.cpp: copying + adding failed"},
     nothing},
    {"CopyBitsOfVariation",
     initialised,
     8,
     variate,
     1,
     {oom_user, "variator_user.cpp: copying + adding failed"},
     [](const TempDir &) { EXPECT_EQ(get_size(), 6) << "the first copy stays"; }},
    {"ScratchOfVariation",
     initialised,
     9,
     variate,
     1,
     {oom_user, "variator_user.cpp: recombination failed!"},
     nothing},
    {"GrowthOfVariation",
     [](const TempDir &) {
         for (int i = 0; i < 32200; ++i)
             add_individual(new_random_individual());
     },
     3,
     [] {
         int parents[2] = {0, 1}, offspring[2] = {-1, -1};
         return variation(parents, offspring);
     },
     1,
     {oom_generic, "variator_user.cpp: copying + adding failed"},
     [](const TempDir &) { EXPECT_EQ(get_size(), 32200); }},
    {"ArchiveOfEnd",
     initialised_with_archive_of_two,
     1,
     on_end,
     0,
     {oom_generic},
     [](const TempDir &dir) {
         EXPECT_FALSE(fs::exists(dir.file("out.txt"))) << "no output without an archive";
         EXPECT_EQ(get_size(), 5);
     }},
    {"ArchiveOfReset",
     initialised_with_archive_of_two,
     1,
     on_reset,
     0,
     {oom_generic},
     [](const TempDir &dir) {
         EXPECT_FALSE(fs::exists(dir.file("out.txt")));
         EXPECT_EQ(generation(), 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(AllocationFailure, OneOperation, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* What a whole run left behind, in one line: status, log entries, output file. */
struct run_outcome {
    std::string summary;
    std::string out, err;
    long live = -1, allocations = -1;
};

std::string join(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : " / ") + item;
    return text;
}

/*
** The driver in a forked copy of this binary, whose n-th allocation fails (none for 0), and an
** honest selector played from here, for two variations, after which the run ends at maxgen.
*/
run_outcome run_driver(long n) {
    using namespace std::chrono_literals;
    variator_run run;
    const TempDir &dir = run.dir();
    run.put_setting(cfg_text(3, 2, 2, 2), params_text);
    Process variator([&] {
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        clear_population();
        fail_nth(n);
        char *argv[] = {
            const_cast<char *>("variator"), const_cast<char *>(variator_run::local_file.c_str()),
            const_cast<char *>(variator_run::prefix.c_str()), const_cast<char *>("0.01")};
        int status = variator_main(4, argv);
        std::string seam = std::to_string(live_blocks());
        seam += ' ';
        seam += std::to_string(allocations_asked());
        write_file("seam", seam);
        std::fflush(nullptr);
        _exit(status);
    });
    exchange ex(dir, 4);
    if (ex.await(1, variator))
        play_honestly(ex, variator, ex.take("ini"));
    ProcessResult r = variator.finish(10s);
    std::optional<int> status = exit_status(r);
    std::string output = ex.output_fault(dir.file("out.txt"));
    run_outcome o;
    o.summary = (status ? "status " + std::to_string(*status) : std::string("no exit")) + " | " +
                join(log_entries(dir.file("vadrun_error.log"))) + " | " +
                (output.empty() ? "output is the archive" : output);
    o.out = r.out;
    o.err = r.err;
    std::istringstream seam(read_file(dir.file("seam")));
    seam >> o.live >> o.allocations;
    return o;
}

std::string stops(int state, const std::vector<std::string> &causes) {
    return "status 1 | " + join(causes) + " / -: error in state " + std::to_string(state) +
           "  | no output file";
}

std::string goes_on(const std::string &cause, const char *output) {
    return "status 0 | " + cause + " | " + output;
}

/*
** The allocations of that run, in order. State 0: the identity array, record and bits of each
** of the three individuals, the table after the first record and bits. Each state 2: parent
** and offspring arrays, the array that keeps released individuals for the copies (without it
** the run goes on unharmed), the archive counts, a stack node for each identity the archive
** drops below the highest while no popped node is there to take, record and bits of each copy
** that no kept individual serves, the crossover's scratch. The first archive keeps everyone, so
** the first copies are made afresh; the second drops 0, 1 and 2, whose identities and
** individuals the copies take back, so its copies allocate nothing. At the end: the archive
** counts, and a node for one of the identities that clearing the population stacks, the others
** taking the two nodes the copies popped.
*/
std::vector<std::string> expected_runs() {
    const std::string copy = "variator_user.cpp: copying + adding failed";
    const std::string recombination = "variator_user.cpp: recombination failed!";
    std::vector<std::string> runs(4, stops(0, {oom_user}));
    runs[3] = stops(0, {oom_generic});
    runs.insert(runs.end(), 4, stops(0, {oom_user}));
    for (int generation = 2; generation <= 3; ++generation) {
        runs.insert(runs.end(), 2, stops(2, {oom_user}));
        runs.push_back(goes_on("", "output is the archive"));
        runs.push_back(goes_on(oom_generic, "output is the archive"));
        if (generation == 2)
            runs.insert(runs.end(), 4, stops(2, {oom_user, copy}));
        else
            runs.insert(runs.end(), 3, goes_on(push_failed, "output is the archive"));
        runs.push_back(stops(2, {oom_user, recombination}));
    }
    runs.push_back(goes_on(oom_generic, "no output file"));
    runs.push_back(goes_on(push_failed, "output is the archive"));
    return runs;
}

TEST(WholeRun, GoesOnOrStopsAtEveryFailedAllocation) {
    run_outcome clean = run_driver(0);
    ASSERT_EQ(clean.summary, "status 0 |  | output is the archive") << clean.err;
    EXPECT_EQ(clean.live, 0);
    const std::vector<std::string> expected = expected_runs();
    ASSERT_EQ(clean.allocations, static_cast<long>(expected.size()));
    for (long n = 1; n <= clean.allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        run_outcome o = run_driver(n);
        EXPECT_EQ(o.err, "") << "no report on standard error, from a check or a sanitizer";
        EXPECT_EQ(o.summary, expected[static_cast<std::size_t>(n - 1)]);
        if (o.summary.rfind("status 0", 0) == 0) {
            EXPECT_EQ(o.live, 0) << "a run that ends normally releases every block";
        } else {
            EXPECT_NE(o.out.find("error in state"), std::string::npos) << o.out;
        }
    }
}

} // namespace
