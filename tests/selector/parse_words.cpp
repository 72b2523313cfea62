// The reference selector's readers on inputs given line by line, for the differential test of
// tests/python/test_parse_differential.py: each line "<kind> <hex bytes>" (a population line
// also names a count) gives one line of what the reader made of it, numbers in "%.17g" and
// messages in hex, so that any byte comes through.

#include "error.h"
#include "exchange.h"
#include "params.h"
#include "text.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

using namespace selector;

namespace {

std::string from_hex(const std::string &hex) {
    std::string out;
    // Takes whole pairs only, so a lone digit at the end is dropped: "41a" gives "A".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string to_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // The cast keeps the index in the table where char is signed: byte 0x85 would be negative
        // there, but as unsigned it gives 8 and then 5.
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string real(double x) {
    char text[32];
    // 17 significant digits tell any two different finite doubles apart, and the longest such
    // text, 24 characters with sign and exponent, fits with its final NUL.
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// Reads the message at the time of the call, so it must come straight after the reader that
// failed.
std::string refusal() { return std::string("refuses ") + to_hex(last_error()); }

std::string number(const std::string &kind, const std::string &word) {
    if (kind == "int") {
        int v;
        return parse_int(word, v) != 0 ? "refused" : std::to_string(v);
    }
    if (kind == "uint64") {
        std::uint64_t v;
        return parse_uint64(word, v) != 0 ? "refused" : std::to_string(v);
    }
    // Any kind not matched before this point is read as a double, so a new kind needs its own
    // branch in answer() or here.
    double v;
    return parse_double(word, v) != 0 ? "refused" : real(v);
}

std::string selector_file(const std::string &text) {
    selector_params p;
    if (parse_selector_params(text, p) != 0)
        return refusal();
    std::ostringstream out;
    // The trace goes out in hex so that a blank or line break in it cannot split the answer, and
    // the timeout through real() because a stream keeps only six digits by default.
    out << "accepts seed=" << p.seed << " length=" << p.length << " maxgen=" << p.maxgen
        << " stop_on_front=" << p.stop_on_front << " reset_after=" << p.reset_after
        << " resets=" << p.resets << " timeout=" << real(p.timeout) << " trace=" << to_hex(p.trace);
    return out.str();
}

std::string cfg_file(const std::string &text) {
    common_params c;
    if (parse_common_params(text, c) != 0)
        return refusal();
    std::ostringstream out;
    out << "accepts " << c.alpha << " " << c.mu << " " << c.lambda << " " << c.dim;
    return out.str();
}

std::string population_file(const std::string &path, int count) {
    population read;
    if (read_population(path, count, read) != 0)
        return refusal();
    std::ostringstream out;
    out << "accepts";
    for (const individual &x : read)
        out << " " << x.id << ":" << real(x.f1) << ":" << real(x.f2);
    return out.str();
}

std::string answer(const std::string &line) {
    std::istringstream in(line);
    std::string kind, hex;
    in >> kind;
    // Handled before the shared read of hex below, which would otherwise take the count for the
    // bytes.
    if (kind == "population") {
        int count;
        in >> count >> hex;
        return population_file(from_hex(hex), count);
    }
    in >> hex;
    // With nothing after the kind, hex stays empty and the input is the empty string. For state
    // the bytes are a path to open; for params and cfg they are the text itself.
    const std::string input = from_hex(hex);
    if (kind == "quoted")
        return to_hex(quoted(input));
    if (kind == "path")
        return to_hex(quoted_path(input));
    if (kind == "state")
        return std::to_string(read_state(input));
    if (kind == "params")
        return selector_file(input);
    if (kind == "cfg")
        return cfg_file(input);
    return number(kind, input);
}

} // namespace

int main() {
    std::string line;
    // An empty line is answered too, which keeps the answers in step with the input lines.
    while (std::getline(std::cin, line))
        std::cout << answer(line) << "\n";
    return 0;
}
