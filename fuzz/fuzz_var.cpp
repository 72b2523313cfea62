/*
** The var file check (and its twin on the ini file): 0 exactly when the first integer is 0; a
** number too large for an int is not 0.
*/
#include "fuzz_common.h"
#include "variator.h"
#include "variator_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_input input;
    write_input(var_file(), data, size);
    write_input(ini_file(), data, size);
    long long first = 1;
    const bool zero = first_int(data, size, first) && first == 0;
    PROPERTY(check_var() == (zero ? 0 : 1));
    PROPERTY(check_ini() == check_var());
    PROPERTY(log_entry_count() == 0);
    return 0;
}
