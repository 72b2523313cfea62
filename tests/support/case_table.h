/*
** The tables of protocol/ and protocol/cases/, read the one way every C++ test reads them: one
** row a line, fields split on tabs, '#' lines and blank lines skipped, and in every field the
** escapes \\, \t, \n, \r, \xhh (one byte) and \*N; (the byte before, N times in all). A field
** with an escape the tables do not define throws std::runtime_error naming it, so a test that
** reads a spoilt table fails instead of reading something else.
*/
#pragma once

#include <string>
#include <vector>

namespace test_util {

struct table_row {
    int line; /* in the file, from 1 */
    std::vector<std::string> fields;
};

/* The rows of the table at path. */
std::vector<table_row> read_table(const std::string &path);

/* The path of a table of protocol/: "cases/words.tsv". */
std::string protocol_table(const std::string &name);

} // namespace test_util
