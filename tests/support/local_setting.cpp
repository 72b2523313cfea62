/*
 * Edits the keyword and value pairs as text and joins them into file content, with numbers turned
 * into text before the string overload of set stores them.
 */
#include "local_setting.h"

#include <cstdio>

namespace test_util {

local_setting &local_setting::set(const std::string &keyword, const std::string &value) {
    // Only pairs still in the list are changed, so a keyword that a test has dropped stays
    // dropped.
    for (auto &pair : pairs)
        if (pair.first == keyword)
            pair.second = value;
    return *this;
}

local_setting &local_setting::set(const std::string &keyword, long long value) {
    return set(keyword, std::to_string(value));
}

local_setting &local_setting::set_real(const std::string &keyword, double value) {
    return set(keyword, exact(value));
}

std::string local_setting::text(const std::string &between, const std::string &after) const {
    std::string out;
    for (const auto &pair : pairs)
        out += pair.first + between + pair.second + after;
    return out;
}

std::string cfg_text(int alpha, int mu, int lambda, int dim) {
    return "alpha " + std::to_string(alpha) + " mu " + std::to_string(mu) + " lambda " +
           std::to_string(lambda) + " dim " + std::to_string(dim);
}

std::string exact(double value) {
    char text[64];
    // Seventeen significant digits tell any two doubles apart: 0.1 becomes 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace test_util
