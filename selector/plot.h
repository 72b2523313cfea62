// A plot of a set against the true front, drawn with characters for a terminal
// without a graphics program.
#pragma once

#include "individual.h"

#include <string>

namespace selector {

std::string terminal_plot(const population &set, int length);

} // namespace selector
