/*
** What the robustness tests add to the support library: the population and output files read
** back, and the selector's side of an exchange, written as an honest selector writes it.
*/
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "error_log.h"
#include "local_setting.h"
#include "selector_peer.h"
#include "test_util.h"
#include "variator_run.h"

namespace robust {

using namespace test_util;

/* The objective values of a population file (ini or var), by identity; none if malformed. */
inline std::optional<std::map<int, std::vector<double>>> read_population(const std::string &text,
                                                                         int dimension) {
    std::istringstream in(text);
    int total = 0;
    if (!(in >> total) || total % (dimension + 1) != 0)
        return std::nullopt;
    std::map<int, std::vector<double>> records;
    for (int i = 0; i < total / (dimension + 1); ++i) {
        int id = 0;
        std::vector<double> f(static_cast<std::size_t>(dimension));
        if (!(in >> id))
            return std::nullopt;
        for (double &v : f)
            if (!(in >> v))
                return std::nullopt;
        records[id] = f;
    }
    std::string tag;
    if (!(in >> tag) || tag != "END")
        return std::nullopt;
    return records;
}

/* One line of the output file. */
struct output_line {
    int id;
    double leading_ones, trailing_zeros;
    std::string bits;
};

inline std::vector<output_line> read_output(const std::string &path) {
    std::vector<output_line> lines;
    std::istringstream in(read_file(path));
    output_line l;
    while (in >> l.id >> l.leading_ones >> l.trailing_zeros >> l.bits)
        lines.push_back(l);
    return lines;
}

/*
** The selector's side of one exchange in a directory: the files named "x_" + suffix, a record
** of the objective values of every identity the population files have listed, and the honest
** moves. The variator is started by the caller.
*/
class exchange : public SelectorPeer {
  public:
    explicit exchange(const TempDir &dir, int length)
        : SelectorPeer(dir, variator_run::prefix), length_(length) {}

    /* The identities of the ini file (after state 1) or the var file (after state 3). */
    std::vector<int> take(const std::string &suffix) {
        std::vector<int> ids;
        auto records = read_population(read(suffix), 2);
        if (!records)
            return ids;
        for (const auto &r : *records) {
            ids.push_back(r.first);
            objectives_[r.first] = r.second;
        }
        return ids;
    }

    /* The archive that the output file must list. */
    void put_archive(const std::vector<int> &archive) {
        put("arc", id_list(archive));
        archive_ = archive;
    }

    using writer = std::function<void(const std::string &path, const std::string &content)>;

    /* The var file taken, the parents and the archive written, then the state (2 to vary). */
    void hand_back(const std::vector<int> &parents, const std::vector<int> &archive, int state = 2,
                   const writer &write = replace_file) {
        write(path("var"), "0");
        write(path("sel"), id_list(parents));
        write(path("arc"), id_list(archive));
        archive_ = archive;
        write(path("sta"), std::to_string(state));
    }

    /* Empty when the output file lists exactly the last archive, as the population files
       described each of its identities; else what is wrong. */
    std::string output_fault(const std::string &output_path) const {
        if (!fs::exists(output_path))
            return "no output file";
        std::vector<int> ids, expected = archive_;
        std::sort(expected.begin(), expected.end());
        for (const output_line &l : read_output(output_path)) {
            ids.push_back(l.id);
            auto f = objectives_.find(l.id);
            if (f == objectives_.end() || l.leading_ones != length_ - f->second[0] ||
                l.trailing_zeros != length_ - f->second[1] ||
                static_cast<int>(l.bits.size()) != length_ ||
                static_cast<double>(l.bits.find('0') == std::string::npos
                                        ? l.bits.size()
                                        : l.bits.find('0')) != l.leading_ones)
                return "the line of identity " + std::to_string(l.id) + " disagrees";
        }
        return ids == expected ? "" : "the output does not list the archive";
    }

  private:
    int length_;
    std::map<int, std::vector<double>> objectives_;
    std::vector<int> archive_;
};

/*
** The honest selector from the given population on: it keeps the population file's identities
** and picks the first two as parents, until the run ends; at the restart_at-th turn it asks for
** a restart instead of a variation. Returns when the variator has ended or stopped answering.
*/
inline void play_honestly(exchange &ex, Process &variator, std::vector<int> ids,
                          const exchange::writer &write = replace_file, int restart_at = -1) {
    for (int turn = 0; ids.size() >= 2; ++turn) {
        const bool restart = turn == restart_at;
        ex.hand_back({ids[0], ids[1]}, ids, restart ? 11 : 2, write);
        if (!ex.await(restart ? 1 : 3, variator))
            return;
        ids = ex.take(restart ? "ini" : "var");
    }
}

/* The exit status of a run that ended within the timeout by itself; else none. */
inline std::optional<int> exit_status(const ProcessResult &r) {
    if (r.timed_out || r.term_signal != 0)
        return std::nullopt;
    return r.exit_code;
}

} // namespace robust
