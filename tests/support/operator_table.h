/*
** tools/runs/operators.tsv, the run tools' table of operators, as the tests use it: the
** variation operators by kind ("mutation", "recombination"), number and the variator's name of
** each. The numbers of a kind run from 0
** without a gap (a test holds the table to that), so one past the last is the first number
** that is no operator, which the tests give wherever they need one.
*/
#pragma once

#include <string>
#include <vector>

namespace test_util {

struct operator_row {
    std::string kind;
    int code;
    std::string name;
};

const std::vector<operator_row> &operator_table();

/* One past the highest number of the kind: no operator. */
int no_such_operator(const std::string &kind);

} // namespace test_util
