// The variator's output file: one line per individual, "identity first-count
// second-count bits", where the counts are the leading ones and the trailing zeros.
#pragma once

#include "individual.h"

#include <string>

namespace selector {

// Reads the individuals with their objectives, f1 = length - first count and
// f2 = length - second count. A length of 0 is taken from the bit strings; any other
// length must match them. Counts that disagree with the bits are refused.
int read_output_file(const std::string &path, int &length, population &out);

} // namespace selector
