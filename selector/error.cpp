/*
 * Keeps one process-wide reason that each failure overwrites and no success clears.
 */
#include "error.h"

namespace selector {

static std::string last_message;

int fail(const std::string &message) {
    last_message = message;
    return 1;
}

const std::string &last_error() { return last_message; }

} // namespace selector
