/*
** The program's modules, in process, as at program start: the tests of its units, the
** differential history, the fuzz harnesses and the benchmarks each begin from here.
*/
#pragma once

#include <string>

namespace test_util {

/*
** The store emptied, the common and the local parameters and the generator zeroed, and the file
** names formed from the local parameter file's path and the exchange files' prefix, as the
** driver forms them.
*/
void reset_modules(const std::string &local_file = "params", const std::string &prefix = "x_");

} // namespace test_util
