/*
** The third argument: the polling interval, then the count of milliseconds of a wait (without
** the sleep). An argument cannot hold a zero byte, so the input ends at the first one. Either
** a check stops it, or the count is floor(seconds * 1000), at least 10 and capped below 2^32-1.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "variator.h"
#include "variator_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string argument(reinterpret_cast<const char *>(data), size);
    argument.resize(std::strlen(argument.c_str()));
    double poll = -1;
    std::uint32_t msec = 0;
    if (stops_at_one_of([&] { poll = poll_interval(argument.c_str()); }, {"poll >= 0"}))
        return 0;
    PROPERTY(poll >= 0);
    if (stops_at_one_of([&] { msec = wait_milliseconds(poll); }, {"sec > 0", "msec >= 10"}))
        return 0;
    const double count = std::floor(poll * 1000.0);
    PROPERTY(msec >= 10 && msec <= 4294967294u);
    PROPERTY(count >= 4294967294.0 ? msec == 4294967294u : msec == count);
    return 0;
}
