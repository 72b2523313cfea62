/*
** The local parameter file. The first byte of an input picks the common parameters read
** before it (two of them refused by this problem side) and whether a valid local file is read
** first, as at a restart; the rest is the file. A setting that is read is then used to create,
** copy, vary and evaluate individuals of its length.
*/
#include <cmath>

#include "fuzz_common.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

static const char *const common[] = {
    "alpha 2 mu 2 lambda 2 dim 2",
    "alpha 2 mu 2 lambda 2 dim 1",
    "alpha 2 mu 2 lambda 2 dim 3",
    "alpha 2 mu 2 lambda 4 dim 2",
};

static void check_individuals() {
    if (length() > 4096)
        return;
    for (int i = 0; i < 2; ++i)
        PROPERTY(add_individual(new_random_individual()) == i);
    int parents[2] = {0, 1}, offspring[2] = {-1, -1};
    variation(parents, offspring);
    for (int id = get_first(); id != -1; id = get_next(id)) {
        const individual *ind = get_individual(id);
        PROPERTY(ind->bit_count == length());
        PROPERTY(ind->f1 == eval_f1(ind) && ind->f2 == eval_f2(ind));
        PROPERTY(ind->f1 >= 0 && ind->f1 <= length() && ind->f2 >= 0 && ind->f2 <= length());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    fuzz_input input;
    test_util::write_file(cfg_file(), common[data[0] % 4]);
    read_common_parameters();
    if (data[0] / 4 % 2 == 1 && dimension() <= 2 && mu() == lambda()) {
        test_util::write_file(parameter_file(), test_util::local_setting()
                                                    .set("length", 8)
                                                    .set("maxgen", 3)
                                                    .set("outputfile", "out")
                                                    .text());
        read_local_parameters();
    }
    const int entries_before = log_entry_count();
    write_input(parameter_file(), data + 1, size - 1);
    int result = -1;
    bool stopped = stops_at_one_of(
        [&] { result = read_local_parameters(); },
        {"fp != NULL", "strcmp(str, \"seed\") == 0", "strcmp(str, \"length\") == 0",
         "strcmp(str, \"maxgen\") == 0", "strcmp(str, \"outputfile\") == 0",
         "strcmp(str, \"mutation_type\") == 0", "strcmp(str, \"recombination_type\") == 0",
         "strcmp(str, \"mutation_probability\") == 0",
         "strcmp(str, \"recombination_probability\") == 0",
         "strcmp(str, \"bit_turn_probability\") == 0", "result != EOF", "length >= 0",
         "seed fits in unsigned int", "length fits in int", "maxgen fits in int",
         "mutation_type fits in int", "recombination_type fits in int"});
    if (stopped)
        return 0;
    const bool refused = dimension() > 2 || mu() != lambda();
    PROPERTY(result == (refused ? 1 : 0));
    PROPERTY(log_entry_count() == entries_before + (refused ? 1 : 0));
    if (refused)
        return 0;
    PROPERTY(length() >= 0);
    for (const char *p = outputfile(); *p != '\0'; ++p)
        PROPERTY(*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\f');
    check_individuals();
    return 0;
}
