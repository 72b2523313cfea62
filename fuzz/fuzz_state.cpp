/*
** The state file: read_state must give the first integer, saturated to int, or -1 when there is
** none, and log exactly one entry when the integer lies outside 0 to 11.
*/
#include "fuzz_common.h"
#include "variator.h"
#include "variator_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_input input;
    write_input(sta_file(), data, size);
    const int state = read_state();
    long long expected = -1;
    const bool number = first_int(data, size, expected);
    PROPERTY(state == (number ? expected : -1));
    PROPERTY(log_entry_count() == (number && (expected < 0 || expected > 11) ? 1 : 0));
    return 0;
}
