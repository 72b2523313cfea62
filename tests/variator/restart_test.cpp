/*
** A restart keeps the population, and the local parameter file may give a new length, so the
** store can hold individuals of two lengths at once; the selector may pick one of each as a
** pair of parents. Copies and operators must go by each individual's own bits.
*/
#include <string>
#include <vector>

#include "robust_util.h"
#include "variator.h"
#include "variator_fixture.h"
#include "variator_internal.h"
#include "variator_user.h"

using namespace robust;

namespace {

std::string params_with_length(int length) {
    return local_setting()
        .set("seed", 3)
        .set("length", length)
        .set("maxgen", 9)
        .set("outputfile", "out")
        .text();
}

std::vector<int> bits_of(const individual *ind) { return unpacked_bits(ind); }

bool agrees(const individual *ind) { return ind->f1 == eval_f1(ind) && ind->f2 == eval_f2(ind); }

class LengthChange : public VariatorFixture {
  protected:
    void SetUp() override {
        VariatorFixture::SetUp();
        set_common(2, 2, 2, 2);
    }

    /* Identity 0 of the old length, identity 1 of the new one, as after a restart. */
    void two_lengths(int old_length, int new_length) {
        use_length(old_length);
        ASSERT_EQ(add_individual(new_random_individual()), 0);
        use_length(new_length);
        ASSERT_EQ(add_individual(new_random_individual()), 1);
    }
    void use_length(int length) {
        write_file(parameter_file(), params_with_length(length));
        ASSERT_EQ(read_local_parameters(), 0);
    }
};

TEST_F(LengthChange, CopyIsItsSourceWhateverTheLengthNow) {
    for (auto [old_length, new_length] : {std::pair{4, 40}, std::pair{40, 4}}) {
        SCOPED_TRACE(std::to_string(old_length) + " bits, then " + std::to_string(new_length));
        clear_population();
        two_lengths(old_length, new_length);
        const individual *source = get_individual(0);
        individual *copy = copy_individual(source);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->bit_count, old_length);
        EXPECT_EQ(bits_of(copy), bits_of(source));
        EXPECT_EQ(one_bit_mutation(copy), 0);
        EXPECT_EQ(independent_bit_mutation(copy), 0);
        free_individual(copy);
    }
}

TEST_F(LengthChange, CrossoverOfTwoLengthsKeepsEachItsOwn) {
    for (auto op : {one_point_crossover, uniform_crossover}) {
        for (auto [old_length, new_length] : {std::pair{4, 40}, std::pair{40, 4}}) {
            clear_population();
            two_lengths(old_length, new_length);
            individual *a = get_individual(0), *b = get_individual(1);
            EXPECT_EQ(op(a, b), 0);
            EXPECT_EQ(a->bit_count, old_length);
            EXPECT_EQ(b->bit_count, new_length);
            EXPECT_TRUE(agrees(a) && agrees(b));
        }
    }
}

/* Through variate, as the selector would have it: one parent of each length. */
TEST_F(LengthChange, VariationOfParentsOfTwoLengths) {
    two_lengths(6, 60);
    write_file(dir.file("x_sel"), "2 0 1 END");
    write_file(dir.file("x_arc"), "2 0 1 END");
    ASSERT_EQ(variate(), 0);
    EXPECT_EQ(get_individual(2)->bit_count, 6);
    EXPECT_EQ(get_individual(3)->bit_count, 60);
    write_file(dir.file("x_arc"), "4 0 1 2 3 END");
    ASSERT_EQ(on_end(), 0);
    std::vector<output_line> lines = read_output(dir.file("out"));
    ASSERT_EQ(lines.size(), 4u);
    for (const output_line &l : lines)
        EXPECT_EQ(l.bits.size(), static_cast<std::size_t>(get_individual(l.id)->bit_count));
}

} // namespace
