#include "fuzz_common.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "error_log.h"
#include "modules.h"
#include "test_util.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

/* Replaces the library's weak stop, which ends the process with status 3. */
void precondition_failed(const char *condition, const char *, int) {
    throw precondition_stop{condition};
}

void property_failed(const char *what, const char *file, int line) {
    std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

/* One directory for every input of the process, made at the first and removed at the exit. */
static const test_util::TempDir &work_dir() {
    static const test_util::TempDir dir("variator-fuzz");
    return dir;
}

fuzz_input::fuzz_input() : home_(open(".", O_RDONLY | O_DIRECTORY)) {
    if (home_ < 0 || chdir(work_dir().path().c_str()) != 0)
        property_failed("the temporary directory as working directory", __FILE__, __LINE__);
    std::remove(error_log);
    test_util::reset_modules();
}

fuzz_input::~fuzz_input() {
    if (fchdir(home_) != 0)
        std::abort();
    close(home_);
}

void write_input(const char *path, const std::uint8_t *data, std::size_t size) {
    test_util::write_file(path, std::string(reinterpret_cast<const char *>(data), size));
}

int log_entry_count() { return static_cast<int>(test_util::log_entries(error_log).size()); }

/* Written apart from the program's own reader, after the rules of "%d", as a second opinion. */
bool first_int(const std::uint8_t *data, std::size_t size, long long &value) {
    std::size_t p = 0;
    while (p < size && (data[p] == ' ' || (data[p] >= '\t' && data[p] <= '\r')))
        ++p;
    bool negative = false;
    if (p < size && (data[p] == '+' || data[p] == '-'))
        negative = data[p++] == '-';
    if (p == size || data[p] < '0' || data[p] > '9')
        return false;
    long long magnitude = 0;
    for (; p < size && data[p] >= '0' && data[p] <= '9'; ++p)
        magnitude = std::min(magnitude * 10 + (data[p] - '0'), 1LL << 40);
    value = negative ? std::max(-magnitude, static_cast<long long>(INT_MIN))
                     : std::min(magnitude, static_cast<long long>(INT_MAX));
    return true;
}
