/*
** The sel file. The first byte of an input picks mu, 1 to 8; the rest is the file. The
** parents are read into an array of exactly mu entries, twice, into arrays filled with two
** different patterns: when the read succeeds, both must come out equal, so no entry was left
** unfilled.
*/
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "variator.h"
#include "variator_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    fuzz_input input;
    const int mu = 1 + data[0] % 8;
    const std::string common =
        "alpha 8 mu " + std::to_string(mu) + " lambda " + std::to_string(mu) + " dim 2";
    test_util::write_file(cfg_file(), common);
    read_common_parameters();
    write_input(sel_file(), data + 1, size - 1);
    std::unique_ptr<int[]> first(new int[static_cast<std::size_t>(mu)]);
    std::unique_ptr<int[]> second(new int[static_cast<std::size_t>(mu)]);
    for (int i = 0; i < mu; ++i) {
        first[i] = 0x55555555;
        second[i] = -0x2aaaaaab;
    }
    const int result = read_sel(first.get());
    PROPERTY(read_sel(second.get()) == result);
    PROPERTY(result == 0 || result == 1);
    PROPERTY(log_entry_count() == 2 * result);
    if (result == 0)
        for (int i = 0; i < mu; ++i)
            PROPERTY(first[i] == second[i]);
    return 0;
}
