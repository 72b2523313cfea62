/*
** The common parameter file. The first byte of an input picks whether a valid file is read
** first, as at a restart, where a value that is missing keeps the one read before; the rest
** is the file.
*/
#include "fuzz_common.h"
#include "variator.h"
#include "variator_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    fuzz_input input;
    if (data[0] % 2 == 1) {
        test_util::write_file(cfg_file(), "alpha 3 mu 2 lambda 2 dim 2");
        read_common_parameters();
    }
    write_input(cfg_file(), data + 1, size - 1);
    bool stopped = stops_at_one_of(
        [] { read_common_parameters(); },
        {"fp != NULL", "strcmp(str, \"alpha\") == 0", "alpha > 0", "strcmp(str, \"mu\") == 0",
         "mu > 0", "strcmp(str, \"lambda\") == 0", "lambda > 0", "strcmp(str, \"dim\") == 0",
         "result != EOF", "dimension > 0", "alpha fits in int", "mu fits in int",
         "lambda fits in int", "dimension fits in int"});
    if (!stopped)
        PROPERTY(alpha() > 0 && mu() > 0 && lambda() > 0 && dimension() > 0);
    PROPERTY(log_entry_count() == 0);
    return 0;
}
