// The last failure reported by any selector operation.
//
// Operations return a status (0 success, 1 failure) and leave the reason here, so
// that the caller decides where it goes: the selector prints it, tests compare it.
#pragma once

#include <string>

namespace selector {

// Records the reason of a failure and returns 1, so that "return fail(...)" reads well.
int fail(const std::string &message);

// The reason given by the last call of fail().
const std::string &last_error();

} // namespace selector
