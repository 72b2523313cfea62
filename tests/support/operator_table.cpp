/*
 * Loads the operator table on first use and answers lookups from that one copy; a row with fewer
 * than three fields makes at() throw.
 */
#include "operator_table.h"

#include "case_table.h"

#include <algorithm>

namespace test_util {

/* Read once: the fuzz harnesses draw a history per input. */
const std::vector<operator_row> &operator_table() {
    static const std::vector<operator_row> rows = [] {
        std::vector<operator_row> out;
        for (const table_row &r : read_table(RUN_TOOLS_DIR "/operators.tsv"))
            out.push_back({r.fields.at(0), std::stoi(r.fields.at(1)), r.fields.at(2)});
        return out;
    }();
    return rows;
}

int no_such_operator(const std::string &kind) {
    // Codes 0, 1 and 2 give 3; a kind without rows gives 0.
    int past = 0;
    for (const operator_row &r : operator_table())
        if (r.kind == kind)
            past = std::max(past, r.code + 1);
    return past;
}

} // namespace test_util
