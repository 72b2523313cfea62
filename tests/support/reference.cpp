/*
 * Models the variator in plain steps, so that its results can be compared value by value. In
 * variate, read_sel collects the parents, read_arc shrinks the store, variation adds copies and
 * alters them, and population_file formats the offspring. The random numbers form one sequence, so
 * the number and order of draws are part of the result, as is the order in which identities are
 * freed. params must be set before the hooks run. A refused file or operator is logged through
 * fail, and changes already made to the store stay.
 */
#include "reference.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "local_setting.h"

namespace reference {

namespace {

const char generic_unit[] = "variator.cpp";
const char user_unit[] = "variator_user.cpp";

/* The operator types by the numbers of the local parameter file; any other number fails. */
enum { no_operator = 0, one_point = 1, uniform = 2 };
enum { one_bit = 1, independent_bits = 2 };

/* ---------------------------------------------------------------- scanning, as "%d" and "%s" */

enum class scanned { ok, eof, mismatch, range };

void skip_space(const std::string &text, std::size_t &pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
}

/* strtoll takes the sign and the digits; one that does not fit an int is consumed and refused. */
scanned scan_int(const std::string &text, std::size_t &pos, int &value) {
    skip_space(text, pos);
    if (pos == text.size())
        return scanned::eof;
    const char *start = text.c_str() + pos;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start)
        return scanned::mismatch;
    pos += static_cast<std::size_t>(end - start);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return scanned::range;
    value = static_cast<int>(v);
    return scanned::ok;
}

/* The tag is the whole next word. */
bool scan_tag(const std::string &text, std::size_t &pos) {
    skip_space(text, pos);
    std::size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    // An empty rest, a longer word such as "ENDx" or a number glued to END is refused.
    return end > pos && text.compare(pos, end - pos, "END") == 0;
}

/* "%E" with the exponent widened to three digits. */
std::string exponent(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%E", value);
    const char *e = std::strchr(text, 'E');
    // From the E on, "E+00" is four characters; a longer exponent already has three digits and is
    // returned as it is.
    if (e == nullptr || std::strlen(e) != 4)
        return text;
    // The head keeps the mantissa, the E and the sign, so 3 goes from "3.000000E+00" to
    // "3.000000E+000".
    const std::size_t head = static_cast<std::size_t>(e - text) + 2;
    return std::string(text, head) + '0' + std::string(text + head);
}

int flipped(int bit) { return bit == 0 ? 1 : 0; }

} // namespace

/* ---------------------------------------------------------------- generator */

int variator::next_random() {
    // The unsigned state wraps modulo 2^32, and bits 16 to 30 become the result, 0 to 32767. From
    // state 1 the new state is 2745024 and the result 41.
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
}

int variator::irand(int n) {
    // The draw over 32768 is below 1, so a positive n gives 0 to n - 1. With n 2, draws from 16384
    // up give 1. With n 0 the result is 0, but a draw is still used up.
    return static_cast<int>(next_random() * static_cast<double>(n) / 32768.0);
}

double variator::drand(double x) { return next_random() * x / 32768.0; }

/* ---------------------------------------------------------------- store */

int variator::add(const individual &ind) {
    int identity;
    if (!stack.empty()) {
        identity = stack.back();
        stack.pop_back();
    } else {
        identity = ++last_identity;
    }
    live[identity] = ind;
    return identity;
}

void variator::remove(int identity) {
    // The identity must be live: erase ignores a missing one, yet the stack or last_identity would
    // change all the same. With that kept, each number from 0 to last_identity is either live or
    // on the stack.
    live.erase(identity);
    if (identity == last_identity)
        --last_identity;
    else
        stack.push_back(identity);
}

int variator::next_live(int identity) const {
    // The search is by value, so it also works from an identity that has just been removed; -1
    // finds the lowest live one.
    auto it = live.upper_bound(identity);
    return it == live.end() ? -1 : it->first;
}

void variator::clear() {
    live.clear();
    stack.clear();
    last_identity = -1;
}

void variator::evaluate(individual &ind) const {
    const int n = static_cast<int>(ind.bits.size());
    int lead = 0;
    while (lead < n && ind.bits[static_cast<std::size_t>(lead)] == 1)
        ++lead;
    int trail = 0;
    while (trail < n && ind.bits[static_cast<std::size_t>(n - 1 - trail)] == 0)
        ++trail;
    // For 1110 and length 4, lead is 3 and trail is 1, so f1 is 1 and f2 is 3. The base is
    // params.length, not the string's own size, which matters for a string made under another
    // length.
    ind.f1 = params.length - lead;
    ind.f2 = params.length - trail;
}

/* ---------------------------------------------------------------- files */

int variator::read_sel(const std::string &text, std::vector<int> &parents) {
    std::size_t pos = 0;
    int count = 0;
    scanned s = scan_int(text, pos, count);
    if (s == scanned::range) {
        fail(generic_unit, "number out of range in sel file");
        return 1;
    }
    // An unreadable count is taken as 0 and the scan goes on, so an empty file is reported as
    // lacking its END tag.
    if (s != scanned::ok)
        count = 0;
    for (int i = 0; i < count; ++i) {
        int identity = -1;
        s = scan_int(text, pos, identity);
        if (s == scanned::eof) {
            fail(generic_unit, "EOF reached before array filled");
            return 1;
        }
        if (s == scanned::mismatch) {
            fail(generic_unit, "identity in sel file is not a number");
            return 1;
        }
        if (s == scanned::range) {
            fail(generic_unit, "number out of range in sel file");
            return 1;
        }
        // Identities beyond mu are still scanned, so that a later error in the file is found
        // first, but they are not stored because parents has just mu places.
        if (i < params.mu)
            parents[static_cast<std::size_t>(i)] = identity;
    }
    if (!scan_tag(text, pos)) {
        fail(generic_unit, "couldn't find END tag");
        return 1;
    }
    if (count != params.mu) {
        fail(generic_unit, "count in sel file is not mu");
        return 1;
    }
    return 0;
}

/* The archive sorted and walked beside the live identities; removals before a failure stay. */
int variator::read_arc(const std::string &text) {
    std::size_t pos = 0;
    int size = 0;
    scanned s = scan_int(text, pos, size);
    if (s == scanned::range) {
        fail(generic_unit, "number out of range in arc file");
        return 1;
    }
    if (s != scanned::ok || size <= 0) {
        fail(generic_unit, "size<=0 in arc file!");
        return 1;
    }
    // The vector grows with the numbers actually read, so a huge size in a short file ends at EOF
    // without a huge allocation.
    std::vector<int> archive;
    for (int i = 0; i < size; ++i) {
        int identity = -1;
        s = scan_int(text, pos, identity);
        if (s == scanned::eof) {
            fail(generic_unit, "EOF before END tag");
            return 1;
        }
        if (s == scanned::mismatch) {
            fail(generic_unit, "identity in arc file is not a number");
            return 1;
        }
        if (s == scanned::range) {
            fail(generic_unit, "number out of range in arc file");
            return 1;
        }
        archive.push_back(identity);
    }
    if (!scan_tag(text, pos)) {
        fail(generic_unit, "no END tag");
        return 1;
    }
    std::sort(archive.begin(), archive.end());
    int cur = next_live(-1);
    // With 0, 1, 2 and 3 live and the archive 1 3, the walk removes 0, keeps 1, removes 2 and
    // keeps 3. After a match cur moves on, so a duplicate finds a higher identity, or -1, and
    // fails like an unknown one.
    for (int a : archive) {
        while (cur != -1 && cur < a) {
            remove(cur);
            cur = next_live(cur);
        }
        if (cur != a) {
            fail(generic_unit, "identity in arc_file not in global population!");
            return 1;
        }
        cur = next_live(cur);
    }
    // Whatever lies above the archive's highest identity goes too, in rising order. With 0, 1 and
    // 2 live and the archive 0, identity 1 is stacked and 2 lowers last_identity to 1.
    while (cur != -1) {
        remove(cur);
        cur = next_live(cur);
    }
    return 0;
}

std::string variator::population_file(const std::vector<int> &ids) const {
    // The head counts numbers, not records: two individuals with two objectives give 6. The
    // product is taken in long long, so it does not overflow an int.
    std::string out = std::to_string(static_cast<long long>(params.dimension + 1) *
                                     static_cast<long long>(ids.size())) +
                      "\n";
    for (int id : ids) {
        const individual &ind = live.at(id);
        out += std::to_string(id);
        out += ' ';
        for (int k = 0; k < params.dimension; ++k) {
            out += exponent(k == 0 ? ind.f1 : ind.f2);
            out += ' ';
        }
        out += '\n';
    }
    return out + "END";
}

void variator::write_output() {
    output.clear();
    for (const auto &[id, ind] : live) {
        char head[128];
        const double count = static_cast<double>(ind.bits.size());
        // Subtracting from the string's size turns the objectives back into counts: 1110 with f1 1
        // and f2 3 prints 3.0 and 1.0 when its size equals params.length.
        std::snprintf(head, sizeof head, "%d %.1f %.1f ", id, count - ind.f1, count - ind.f2);
        output += head;
        for (int bit : ind.bits)
            output += static_cast<char>('0' + bit);
        output += "\n";
    }
}

/* ---------------------------------------------------------------- variation */

/* Every parent is copied first, each from what its identity names at that moment. */
int variator::variation(const std::vector<int> &parents, std::vector<int> &offspring) {
    for (int parent : parents) {
        auto it = live.find(parent);
        if (it == live.end()) {
            fail(user_unit, "copying + adding failed");
            return 1;
        }
        const individual copy = it->second;
        // A copy may take an identity the archive has just freed, and a later parent can then name
        // that copy. With 1 free and parents 0 1, the copy of 0 becomes 1, and the second parent
        // is that copy.
        offspring.push_back(add(copy));
    }
    const std::size_t count = parents.size();
    // With an odd count the last offspring has no partner and goes straight to mutation.
    const std::size_t paired = count % 2 == 0 ? count : count - 1;
    for (std::size_t j = 0; j < paired; j += 2) {
        // The draw is made for each pair even when the type is no_operator, which keeps the random
        // sequence in step. It is below 1, so a probability of 1.0 always acts.
        if (drand(1.0) > params.recombination_probability)
            continue;
        individual &a = live.at(offspring[j]);
        individual &b = live.at(offspring[j + 1]);
        const int n = static_cast<int>(std::min(a.bits.size(), b.bits.size()));
        if (params.recombination_type == one_point) {
            // The point is 0 to n - 1 and the bits before it change places: 1111 and 0000 with
            // point 2 become 0011 and 1100. Point 0 exchanges nothing.
            const int point = irand(n);
            for (int i = 0; i < point; ++i)
                std::swap(a.bits[static_cast<std::size_t>(i)], b.bits[static_cast<std::size_t>(i)]);
        } else if (params.recombination_type == uniform) {
            for (int i = 0; i < n; ++i)
                if (irand(2) == 1)
                    std::swap(a.bits[static_cast<std::size_t>(i)],
                              b.bits[static_cast<std::size_t>(i)]);
        } else if (params.recombination_type != no_operator) {
            fail(user_unit, "recombination failed!");
            return 1;
        }
        if (params.recombination_type != no_operator) {
            evaluate(a);
            evaluate(b);
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        if (drand(1.0) > params.mutation_probability)
            continue;
        individual &ind = live.at(offspring[j]);
        const int n = static_cast<int>(ind.bits.size());
        if (params.mutation_type == one_bit) {
            const int k = irand(n);
            // An empty string still uses up its draw, and irand gives 0, which this check keeps
            // from indexing the bits.
            if (k >= 0 && k < n)
                ind.bits[static_cast<std::size_t>(k)] =
                    flipped(ind.bits[static_cast<std::size_t>(k)]);
        } else if (params.mutation_type == independent_bits) {
            for (int i = 0; i < n; ++i)
                if (drand(1.0) < params.bit_turn_probability)
                    ind.bits[static_cast<std::size_t>(i)] =
                        flipped(ind.bits[static_cast<std::size_t>(i)]);
        } else if (params.mutation_type != no_operator) {
            fail(user_unit, "mutation failed!");
            return 1;
        }
        if (params.mutation_type != no_operator)
            evaluate(ind);
    }
    return 0;
}

/* ---------------------------------------------------------------- hooks */

int variator::initialize() {
    // Seeding comes before the first draw, so the same settings give the same bits, drawn
    // individual by individual.
    seed(params.seed);
    std::vector<int> ids;
    for (int i = 0; i < params.alpha; ++i) {
        individual ind;
        for (int b = 0; b < params.length; ++b)
            ind.bits.push_back(irand(2));
        evaluate(ind);
        ids.push_back(add(ind));
    }
    generation = 1;
    ini = population_file(ids);
    return 0;
}

int variator::variate(const std::string &sel_text, const std::string &arc_text) {
    // The -1 entries name no live individual. The sel file is read before the arc file, so a
    // refused sel file leaves the store untouched.
    std::vector<int> parents(static_cast<std::size_t>(params.mu), -1);
    if (read_sel(sel_text, parents) != 0)
        return 2;
    if (read_arc(arc_text) != 0)
        return 2;
    std::vector<int> offspring;
    // A failed variation returns 1, where a refused file returns 2. Either way generation and var
    // keep their old values.
    if (variation(parents, offspring) != 0)
        return 1;
    ++generation;
    var = population_file(offspring);
    return 0;
}

int variator::on_end(const std::string &arc_text) {
    // A refused archive still returns 0; the failure shows in the log, and output keeps its former
    // content.
    if (read_arc(arc_text) == 0)
        write_output();
    return 0;
}

int variator::on_reset(const std::string &arc_text) {
    generation = 1;
    return on_end(arc_text);
}

std::string local_parameter_text(const parameters &p, int maxgen, const std::string &outputfile) {
    return test_util::local_setting()
        .set("seed", p.seed)
        .set("length", p.length)
        .set("maxgen", maxgen)
        .set("outputfile", outputfile)
        .set("mutation_type", p.mutation_type)
        .set("recombination_type", p.recombination_type)
        .set_real("mutation_probability", p.mutation_probability)
        .set_real("recombination_probability", p.recombination_probability)
        .set_real("bit_turn_probability", p.bit_turn_probability)
        .text();
}

} // namespace reference
