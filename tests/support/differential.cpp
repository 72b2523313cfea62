/*
 * Plays one random history against both the program and the reference variator, and gives up after
 * the step that shows a difference. Each step draws settings or file contents, writes them as
 * files for the program and hands the same values to the model in memory. agree() then compares
 * the hook's results and same() the state left behind; both record through differ(), and run()
 * looks at difference_ after each step. The identities to name in the files are drawn from the
 * model's live map and stack, not from the program's, so a faulty program does not steer its own
 * inputs.
 */
#include "differential.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <vector>

#include "error_log.h"
#include "local_setting.h"
#include "modules.h"
#include "operator_table.h"
#include "reference.h"
#include "store.h"
#include "test_util.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

namespace differential {

namespace {

/* The program's log entries as unit and message; the log is emptied for the next step. */
std::vector<reference::entry> take_program_log() {
    std::vector<reference::entry> entries;
    for (const std::string &e : test_util::log_entries(error_log)) {
        // The first ": " ends the unit, so a message that holds another one stays whole.
        const std::size_t colon = e.find(": ");
        entries.push_back({e.substr(0, colon), e.substr(colon + 2)});
    }
    std::remove(error_log);
    return entries;
}

// Two entries read as "[ a: x; b: y; ]", an empty log as "[ ]".
std::string describe(const std::vector<reference::entry> &entries) {
    std::string out = "[";
    for (const reference::entry &e : entries)
        out += " " + e.unit + ": " + e.message + ";";
    return out + " ]";
}

std::string bits_text(const std::vector<int> &bits) {
    std::string out;
    for (int bit : bits)
        out += std::to_string(bit);
    return out;
}

/* The program's bits, one by one, as the reference holds them. */
std::string bits_text(const individual *ind) {
    std::string out;
    for (int i = 0; i < ind->bit_count; ++i)
        out += std::to_string(bit_of(ind, i));
    return out;
}

class history {
  public:
    explicit history(choices &source) : source_(source) {}

    std::string run() {
        start();
        if (!same("the start"))
            return report();
        // From 1 to 10 steps. Of the hundred values of kind, 0 to 7 restart, 8 to 13 reset and the
        // other 86 vary.
        const int steps = 1 + pick(10);
        for (int step = 0; step < steps; ++step) {
            const int kind = pick(100);
            bool goes_on = true;
            if (kind < 8)
                restart();
            else if (kind < 14)
                reset();
            else
                goes_on = vary();
            // Looked at before goes_on: a failed variation may also have shown a difference, which
            // must be reported and not taken for a plain end.
            if (!difference_.empty())
                return report();
            // Both sides failed alike, which is agreement. end() is left out, since a failed
            // variation ends the run.
            if (!goes_on)
                return std::string();
        }
        end();
        return difference_.empty() ? std::string() : report();
    }

  private:
    // With one value or none to choose from, the answer is 0 and the source is not asked, so it
    // sees only n of 2 or more.
    int pick(int n) { return n <= 1 ? 0 : source_.pick(n); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string report() const { return difference_ + "\nhistory:\n" + trace_; }

    /* ------------------------------------------------------------ settings */

    void choose_common() {
        // The model takes the numbers directly, the program through the cfg file, so the file must
        // be written before read_common_parameters() is called. mu and lambda share one draw and
        // are always equal here.
        reference::parameters &p = model_.params;
        p.alpha = 1 + pick(10);
        p.mu = p.lambda = 1 + pick(8);
        p.dimension = 1 + pick(2);
        const std::string text = test_util::cfg_text(p.alpha, p.mu, p.lambda, p.dimension);
        test_util::write_file(cfg_file(), text);
        read_common_parameters();
        trace_ += "cfg: " + text + "\n";
    }

    double probability() {
        static const double values[] = {-1.0, 0.0, 1.0, 0.5, 2.0};
        // A fraction of 32768 is exact in a double, and both ends, 0 and 1, can come up. The fixed
        // values below add -1 and 2, which are no probabilities.
        if (chance(30))
            return pick(32769) / 32768.0;
        return values[pick(5)];
    }

    void choose_local() {
        /* Around the word of 64 bits and its multiples, where packed strings change words. */
        static const int lengths[] = {0,  1,  2,  3,   7,   8,   9,   15,  16,  17,  31,  33,
                                      63, 64, 65, 127, 128, 129, 255, 256, 257, 300, 1000};
        reference::parameters &p = model_.params;
        // pick() takes an int and cannot span 32 bits in one draw. The two parts together reach
        // every seed, up to (2^30 - 1) * 4 + 3 = 4294967295.
        p.seed =
            static_cast<std::uint32_t>(pick(1 << 30)) * 4u + static_cast<std::uint32_t>(pick(4));
        // Half the lengths are short, 0 to 23, and the rest come from the table above.
        p.length = chance(50) ? pick(24) : lengths[pick(static_cast<int>(std::size(lengths)))];
        // One past the last number of each kind is no operator, and must fail as such.
        static const int mutations = test_util::no_such_operator("mutation");
        static const int recombinations = test_util::no_such_operator("recombination");
        // If the table's codes run from 0 to 2, mutations is 3: pick(3) gives a real operator, and
        // 4 draws in 100 use 3 itself.
        p.mutation_type = chance(4) ? mutations : pick(mutations);
        p.recombination_type = chance(4) ? recombinations : pick(recombinations);
        p.mutation_probability = probability();
        p.recombination_probability = probability();
        p.bit_turn_probability = probability();
        const std::string text = reference::local_parameter_text(p, 1000, "out");
        test_util::write_file(parameter_file(), text);
        trace_ += "local: " + text + "\n";
    }

    /* ------------------------------------------------------------ steps */

    void start() {
        // An earlier history in the same process leaves state in the modules and files in the
        // directory. Both go first, and var and ini get the "0" that a new model_ holds, so the
        // two sides start level.
        test_util::reset_modules();
        std::remove(error_log);
        std::remove("out");
        test_util::write_file(var_file(), "0");
        test_util::write_file(ini_file(), "0");
        choose_common();
        choose_local();
        initialise_both();
    }

    void initialise_both() {
        // The parameter file and model_.params must already hold the same settings, so
        // choose_local() comes before this. A difference in the results is only recorded here; the
        // callers go on to same().
        const int program = initialize();
        const int model = model_.initialize();
        trace_ += "initialize\n";
        agree("initialize", program, model);
    }

    /* State 11, then state 0: the population stays, the settings may change. */
    void restart() {
        trace_ += "restart\n";
        // Half the restarts keep the cfg settings, so an old population meets both the same and
        // new common parameters.
        if (chance(50))
            choose_common();
        choose_local();
        initialise_both();
        same("the restart");
    }

    /* State 8: the output from the archive, the population emptied; then a restart. */
    void reset() {
        const std::string arc = arc_text(archive_subset());
        trace_ += "reset with arc \"" + arc + "\"\n";
        test_util::write_file(arc_file(), arc);
        // The old output is dropped on both sides, so that the comparison shows what this hook
        // writes and not what an earlier one left.
        std::remove("out");
        model_.output.clear();
        agree("on_reset", on_reset(), model_.on_reset(arc));
        if (!same("the reset"))
            return;
        // Only now, after same() has compared the population that on_reset() left. The comparison
        // at the end of restart() then covers the emptied stores.
        clear_population();
        model_.clear();
        restart();
    }

    /* false when the variation failed, which ends the run. */
    bool vary() {
        const std::vector<int> archive = archive_subset();
        const std::string sel = sel_text(archive);
        const std::string arc = arc_text(archive);
        trace_ += "variate with sel \"" + sel + "\" and arc \"" + arc + "\"\n";
        // Both files must be in place before variate() runs; the model gets the same two texts as
        // arguments.
        test_util::write_file(sel_file(), sel);
        test_util::write_file(arc_file(), arc);
        const int program = variate();
        const int model = model_.variate(sel, arc);
        agree("variate", program, model);
        same("the variation");
        // The program's result is enough: had the model given another, agree() would have recorded
        // it and run() would report that first.
        return program != 1;
    }

    void end() {
        const std::string arc = arc_text(archive_subset());
        trace_ += "end with arc \"" + arc + "\"\n";
        test_util::write_file(arc_file(), arc);
        std::remove("out");
        model_.output.clear();
        agree("on_end", on_end(), model_.on_end(arc));
        same("the end");
    }

    /* ------------------------------------------------------------ sel and arc contents */

    std::vector<int> live_ids() const {
        // The map is walked by key, so the list is ascending. same() compares it with the
        // program's own walk, order included.
        std::vector<int> ids;
        for (const auto &entry : model_.live)
            ids.push_back(entry.first);
        return ids;
    }

    std::vector<int> archive_subset() {
        std::vector<int> subset;
        const std::vector<int> live = live_ids();
        // Each live identity stays with a chance of 30 to 99 percent, drawn once for the whole
        // subset. If none stays, one is picked, so the result is empty only when nothing is live.
        const int keep = 30 + pick(70);
        for (int id : live)
            if (pick(100) < keep)
                subset.push_back(id);
        if (subset.empty() && !live.empty())
            subset.push_back(live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))]);
        /* Shuffled, as a selector may list them in any order. */
        for (std::size_t i = subset.size(); i > 1; --i)
            std::swap(subset[i - 1], subset[static_cast<std::size_t>(pick(static_cast<int>(i)))]);
        return subset;
    }

    /* An identity a selector should not name, or an item that is no identity at all. */
    std::string hostile_item() {
        // Cases 0 to 2 follow the model's present state: a freed identity, one to three above the
        // highest, or -1 to -3. The others are fixed texts or odd spellings of small numbers, such
        // as +7, 7END and 007, and some of these may still match a live identity.
        switch (pick(14)) {
        case 0:
            return model_.stack.empty() ? "0"
                                        : std::to_string(model_.stack[static_cast<std::size_t>(
                                              pick(static_cast<int>(model_.stack.size())))]);
        case 1:
            return std::to_string(model_.last_identity + 1 + pick(3));
        case 2:
            return std::to_string(-1 - pick(3));
        case 3:
            return "2147483647";
        case 4:
            return "-2147483648";
        case 5:
            return "2147483648";
        case 6:
            return "-2147483649";
        case 7:
            return "abc";
        case 8:
            return "+" + std::to_string(pick(12));
        case 9:
            return "-0";
        case 10:
            return std::to_string(pick(12)) + "END";
        case 11:
            return "END";
        case 12:
            return "99999999999";
        default:
            return "00" + std::to_string(pick(12));
        }
    }

    std::string separator() {
        // The plain space stands twice, so it comes up in a third of the draws.
        static const char *const separators[] = {" ", " ", "\n", "\t", "\r\n", "  \n "};
        return separators[pick(6)];
    }

    /* Head, items and tag, with the faults a damaged file may hold. */
    std::string layout(std::vector<std::string> items) {
        // The items are spoilt before the head is formed, so a replaced, doubled or added item
        // still goes with a matching count and is met for its own sake. Without any fault, items 4
        // and 7 give a text like "2 4 7 END".
        if (chance(10) && !items.empty())
            items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))] = hostile_item();
        if (chance(8) && !items.empty())
            items.push_back(items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))]);
        if (chance(5))
            items.push_back(hostile_item());
        std::string head = std::to_string(items.size());
        if (chance(10)) {
            static const char *const heads[] = {"0",           "-1", "2147483647", "-2147483648",
                                                "99999999999", "x",  "",           "1000000"};
            // Values 0 to 7 choose a fixed head; 8 and 9 give one more and one less than the true
            // count, so three items are announced as 4 or 2. The size is made an int first, so
            // that no items less one is -1 and does not wrap.
            const int which = pick(10);
            if (which < 8)
                head = heads[which];
            else
                head = std::to_string(static_cast<int>(items.size()) + (which == 8 ? 1 : -1));
        }
        std::string text = head;
        for (const std::string &item : items)
            text += separator() + item;
        // In 88 of 100 texts the value is -1, which reaches the default and its proper tag.
        switch (chance(12) ? pick(6) : -1) {
        case 0:
            return text;
        case 1:
            return text + "END";
        case 2:
            return text + separator() + "end";
        case 3:
            return text + separator() + "ENDX";
        case 4:
            return text + separator() + "EN";
        case 5:
            return text + separator() + "END" + separator() + hostile_item();
        default:
            return text + separator() + "END";
        }
    }

    std::string arc_text(const std::vector<int> &archive) {
        // Now and then the file has neither items nor tag, a shape that layout() does not produce.
        if (chance(3))
            return chance(50) ? "0" : "";
        std::vector<std::string> items;
        for (int id : archive)
            items.push_back(std::to_string(id));
        return layout(items);
    }

    /* Mostly parents from the archive; now and then one the archive drops, whose identity a
       copy may take. */
    std::string sel_text(const std::vector<int> &archive) {
        std::vector<int> dropped;
        for (int id : live_ids())
            if (std::find(archive.begin(), archive.end(), id) == archive.end())
                dropped.push_back(id);
        std::vector<std::string> items;
        // One item for each of the mu parents, drawn independently, so a parent may be named more
        // than once. The last branch is reached only when nothing is live, as archive_subset()
        // otherwise keeps at least one.
        for (int i = 0; i < model_.params.mu; ++i) {
            if (!dropped.empty() && chance(8))
                items.push_back(std::to_string(
                    dropped[static_cast<std::size_t>(pick(static_cast<int>(dropped.size())))]));
            else if (!archive.empty())
                items.push_back(std::to_string(
                    archive[static_cast<std::size_t>(pick(static_cast<int>(archive.size())))]));
            else
                items.push_back(hostile_item());
        }
        return layout(items);
    }

    /* ------------------------------------------------------------ comparison */

    void differ(const std::string &what) {
        // The first difference stands. Later ones often follow from it and would hide the cause.
        if (difference_.empty())
            difference_ = what;
    }

    void agree(const char *hook, int program, int model) {
        if (program != model)
            differ(std::string(hook) + ": the program gave " + std::to_string(program) +
                   ", the reference " + std::to_string(model));
    }

    /* Everything both hold after a step; true when they agree. */
    bool same(const std::string &after) {
        // Reading the program's log also removes the file, and the model's log is cleared below,
        // so each comparison sees only the entries since the last one.
        const std::vector<reference::entry> program_log = take_program_log();
        if (program_log != model_.log)
            differ("log after " + after + ": the program " + describe(program_log) +
                   ", the reference " + describe(model_.log));
        model_.log.clear();
        std::vector<int> program_live;
        // -1 ends the walk, as it is no identity.
        for (int id = get_first(); id != -1; id = get_next(id))
            program_live.push_back(id);
        if (program_live != live_ids())
            differ("live identities after " + after);
        for (int id : program_live) {
            const individual *ind = get_individual(id);
            auto it = model_.live.find(id);
            // The program holds an identity the model lacks. The lists above then differed and
            // this is already recorded, so there is nothing to compare it with.
            if (it == model_.live.end())
                break;
            const std::string program_bits = bits_text(ind);
            const std::string model_bits = bits_text(it->second.bits);
            // The objectives must be equal to the last bit; no tolerance is allowed. Strings of
            // different lengths differ in their text as well.
            if (program_bits != model_bits || ind->f1 != it->second.f1 || ind->f2 != it->second.f2)
                differ("individual " + std::to_string(id) + " after " + after + ": the program " +
                       program_bits + " " + std::to_string(ind->f1) + " " +
                       std::to_string(ind->f2) + ", the reference " + model_bits + " " +
                       std::to_string(it->second.f1) + " " + std::to_string(it->second.f2));
        }
        std::vector<int> program_stack;
        for (const free_id_node *node = population.free_ids.top; node != nullptr; node = node->next)
            program_stack.push_back(node->identity);
        // The program's list runs from the top down, the model's vector from the bottom up, hence
        // the reversed copy: a model stack of 2, 5 matches a list of 5, then 2.
        if (program_stack != std::vector<int>(model_.stack.rbegin(), model_.stack.rend()))
            differ("free-identity stack after " + after);
        if (population.last_identity != model_.last_identity)
            differ("highest identity after " + after);
        if (generation_count() != model_.generation)
            differ("generation after " + after);
        if (test_util::read_file(ini_file()) != model_.ini)
            differ("ini file after " + after);
        if (test_util::read_file(var_file()) != model_.var)
            differ("var file after " + after + ": the program \"" +
                   test_util::read_file(var_file()) + "\", the reference \"" + model_.var + "\"");
        if (test_util::read_file("out") != model_.output)
            differ("output file after " + after + ": the program \"" + test_util::read_file("out") +
                   "\", the reference \"" + model_.output + "\"");
        // This draws from both generators, so each moves on by one value and they stay in step for
        // the next hook. Dropping the draw on one side would set them apart.
        if (next_random() != model_.next_random())
            differ("generator after " + after);
        // Also false when agree() recorded a difference before this call, even if everything
        // compared here is equal.
        return difference_.empty();
    }

    static int generation_count() { return ::generation(); }

    // Held by reference, so the source must outlive the history.
    choices &source_;
    reference::variator model_;
    // Settings and file contents in the order they were used, which report() puts after the
    // difference.
    std::string trace_;
    // Empty as long as the two sides agree.
    std::string difference_;
};

} // namespace

std::string run(choices &source) {
    history h(source);
    return h.run();
}

} // namespace differential
