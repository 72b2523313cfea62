/*
** The program against the plain reference of reference.h, over one random history: a
** population and its generations, restarts with another length and setting, resets, and sel
** and arc files that are mostly what a selector writes and often not (duplicates, identities
** that are free, above the highest, negative, 2147483647 and -2147483648, numbers beyond an
** int, heads far above or below the count, words, words glued to END, tags that are not END).
** After every hook both must agree on the result, the log entries (unit and message), the live
** identities with their bits and objectives, the free-identity stack in order, the highest
** identity, the ini, var and output files and the generator's next value.
**
** Runs in the working directory, which must be one of the caller's own: it writes the exchange
** files, the local parameter file, the output file and the error log there, with every module
** as at program start.
*/
#pragma once

#include <string>

namespace differential {

/* Where the history's choices come from: pick(n) is a value from 0 to n - 1. */
class choices {
  public:
    virtual ~choices() = default;
    virtual int pick(int n) = 0;
};

/* Empty when the two agreed throughout; else the first difference and the history up to it. */
std::string run(choices &source);

} // namespace differential
