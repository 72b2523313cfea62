/*
** The benchmark binary: every step at every size beside its floors and the reference selector's
** generation, then a table of the medians and of the ratios of the variator to each floor, with
** the targets they must meet, and the hand-over's generations beside their floors: the whole
** generation beside the file floor, each program's turn beside its compute floor, the disk
** beside memory.
*/
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "benchmarks.h"

namespace {

/* The console report, and every run's time per iteration kept for the table at the end. */
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    /* Colours only on a terminal, so that logs and CI output stay plain text. */
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = step_name(run);
            const std::string skipped = skipped_prefix;
            if (run.error_occurred && run.error_message.rfind(skipped, 0) == 0)
                skips_[name] = run.error_message.substr(skipped.size());
            else if (run.error_occurred)
                errors_[name] = run.error_message;
            else if (run.iterations <= 0)
                continue;
            else if (run.run_type == Run::RT_Iteration)
                keep(name, seconds(run), run.counters, times_, counter_runs_);
            else if (run.aggregate_name == "median")
                keep_median(name, seconds(run), run.counters);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::set<std::string> names;
        for (const auto &entry : times_)
            names.insert(entry.first);
        for (const auto &entry : medians_)
            names.insert(entry.first);
        std::printf("\nMedians, and the variator's time over each floor's:\n");
        for (const std::string &name : names) {
            const std::size_t cut = name.rfind('/');
            const std::string step = name.substr(0, cut);
            if (name.substr(cut + 1) != "variator" || step.rfind("handover/", 0) == 0)
                continue;
            const double mine = median_of(name);
            std::printf("%-32s variator %9.3f ms", step.c_str(), mine * 1e3);
            for (const std::string &other : names) {
                if (other.compare(0, cut + 1, step + "/") != 0 || other == name)
                    continue;
                const std::string floor = other.substr(cut + 1);
                const double ratio = mine / median_of(other);
                std::printf("  %s %9.3f ms ratio %5.2f", floor.c_str(), median_of(other) * 1e3,
                            ratio);
                const double limit = target(step, floor);
                if (limit > 0)
                    std::printf(" (target %.1f %s)", limit, ratio <= limit ? "met" : "MISSED");
            }
            std::printf("\n");
        }
        report_handover(names);
        for (const auto &[name, reason] : skips_)
            std::printf("%s: skipped: %s\n", name.c_str(), reason.c_str());
        for (const auto &[name, message] : errors_)
            std::printf("%s: FAILED: %s\n", name.c_str(), message.c_str());
    }

    /* A benchmark that failed, for instance a floor that wrote other bytes than the variator. */
    bool failed() const { return !errors_.empty(); }

  private:
    typedef std::map<std::string, std::map<std::string, std::vector<double>>> counter_lists;

    static void keep(const std::string &name, double time, const benchmark::UserCounters &counters,
                     std::map<std::string, std::vector<double>> &times, counter_lists &lists) {
        times[name].push_back(time);
        for (const auto &[counter, value] : counters)
            lists[name][counter].push_back(value.value);
    }

    void keep_median(const std::string &name, double time,
                     const benchmark::UserCounters &counters) {
        medians_[name] = time;
        for (const auto &[counter, value] : counters)
            counter_medians_[name][counter] = value.value;
    }

    /* A counter's median over the repetitions, or a negative value when there is none. */
    double counter_of(const std::string &name, const std::string &counter) const {
        auto m = counter_medians_.find(name);
        if (m != counter_medians_.end() && m->second.count(counter) != 0)
            return m->second.at(counter);
        auto r = counter_runs_.find(name);
        if (r == counter_runs_.end() || r->second.count(counter) == 0)
            return -1;
        return median(r->second.at(counter));
    }

    /* The median of a benchmark in milliseconds, or a negative value when it did not run. */
    double ms_of(const std::set<std::string> &names, const std::string &name) const {
        return names.count(name) != 0 ? median_of(name) * 1e3 : -1;
    }

    /* The first benchmark whose name begins so and ends in "floor", or empty. */
    static std::string floor_named(const std::set<std::string> &names, const std::string &begin) {
        for (const std::string &name : names)
            if (name.rfind(begin, 0) == 0 && name.size() >= 5 &&
                name.compare(name.size() - 5, 5, "floor") == 0)
                return name;
        return "";
    }

    static void print_ratio(const char *what, double mine, double floor, double limit) {
        if (mine < 0 || floor <= 0)
            return;
        const double ratio = mine / floor;
        std::printf("  %s %.2f", what, ratio);
        if (limit > 0)
            std::printf(" (target %.1f %s)", limit, ratio <= limit ? "met" : "MISSED");
    }

    /*
    ** Each hand-over setting: its generation beside the file floor and on ext4 beside memory,
    ** and each program's turn (its processor time a generation) beside its compute floor: the
    ** variator's fused floor of the same generation and the selector's floor where there is
    ** one (else the selector's own turn measured in one process, for comparison). At 1000 x
    ** 1000 the generation is also set beside the sum of the floors.
    */
    void report_handover(const std::set<std::string> &names) const {
        bool first = true;
        for (const std::string &name : names) {
            const std::size_t cut = name.rfind('/');
            const std::string step = name.substr(0, cut);
            if (step.rfind("handover/", 0) != 0 || name.substr(cut + 1) != "variator")
                continue;
            if (first)
                std::printf("\nThe hand-over in the steady state, ms a generation (medians):\n");
            first = false;
            const std::string size = step.substr(step.rfind('/') + 1);
            const bool semo = step.rfind("handover/semo/", 0) == 0;
            const bool big = size == "1000x1000";
            const double wall = median_of(name) * 1e3;
            const double file_floor = ms_of(names, step + "/floor");
            std::printf("%s\n  generation %.3f  file floor %.3f", step.c_str(), wall, file_floor);
            print_ratio("ratio", wall, file_floor, semo ? 2.0 : size == "100x100" ? 1.6 : 0);
            const double slept = ms_of(names, step + "/sleep");
            if (slept > 0)
                std::printf("  plain sleep %.3f", slept);
            std::printf("\n");
            const double disk = ms_of(names, step + "/variator_ext4");
            if (disk > 0) {
                std::printf("  on ext4: generation %.3f  file floor %.3f", disk,
                            ms_of(names, step + "/floor_ext4"));
                print_ratio("ext4 / memory", disk, wall, semo || size == "100x100" ? 1.5 : 0);
                std::printf("\n");
            }
            const double variator_turn = counter_of(name, "variator_cpu_ms");
            const std::string variator_floor =
                semo ? "" : "generation/uniform/" + size + "/fused_floor";
            const double variator_compute = ms_of(names, variator_floor);
            /* What the floor's own side of the pair costs the processor: its share of file work
               and wake-ups, which every turn pays besides its compute. */
            const double variator_files = counter_of(step + "/floor", "variator_cpu_ms");
            const double selector_files = counter_of(step + "/floor", "selector_cpu_ms");
            std::printf("  variator turn %.3f (cpu; the file floor's side %.3f)", variator_turn,
                        variator_files);
            if (variator_compute > 0) {
                std::printf("  compute floor %.3f", variator_compute);
                print_ratio("ratio", variator_turn, variator_compute, 0);
            }
            std::printf("\n");
            const double selector_turn = counter_of(name, "selector_cpu_ms");
            const std::string selector_step = "selector_generation/nsga2/" + size;
            const double selector_compute = ms_of(names, floor_named(names, selector_step + "/"));
            const double in_process = ms_of(names, selector_step);
            std::printf("  selector turn %.3f (cpu; the file floor's side %.3f)", selector_turn,
                        selector_files);
            if (in_process > 0)
                std::printf("  in one process %.3f", in_process);
            if (selector_compute > 0) {
                /* The turn to its hand-over is the one in one process: in a run the processor
                   time also holds what the selector does once it has handed the turn over. */
                std::printf("  compute floor %.3f", selector_compute);
                print_ratio("one process / floor", in_process, selector_compute, big ? 2.0 : 0);
            } else if (!semo) {
                std::printf("  (no selector floor ran)");
            }
            std::printf("\n");
            if (big && file_floor > 0 && variator_compute > 0 && selector_compute > 0) {
                const double sum = file_floor + variator_compute + selector_compute;
                std::printf("  sum of the floors %.3f", sum);
                print_ratio("generation / sum", wall, sum, 2.0);
                std::printf("\n");
            }
        }
    }

    static double seconds(const Run &run) {
        return run.real_accumulated_time / static_cast<double>(run.iterations);
    }

    /* The name without the "/iterations:N" and "/manual_time" the library appends. */
    static std::string step_name(const Run &run) {
        std::string name = run.run_name.str();
        const std::string manual = "/manual_time";
        if (name.size() > manual.size() &&
            name.compare(name.size() - manual.size(), manual.size(), manual) == 0)
            name.resize(name.size() - manual.size());
        const std::size_t iterations = name.rfind("/iterations:");
        if (iterations != std::string::npos)
            name.resize(iterations);
        return name;
    }

    /* The library's median of the repetitions when it made one, else the median of the runs. */
    double median_of(const std::string &name) const {
        auto m = medians_.find(name);
        if (m != medians_.end())
            return m->second;
        return median(times_.at(name));
    }

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

    /* The ratio a step must keep to a floor, or 0 when there is none. */
    static double target(const std::string &step, const std::string &floor) {
        const bool big = step.size() >= 10 && step.compare(step.size() - 10, 10, "10000x1000") == 0;
        if (step.rfind("generation/", 0) == 0 && floor == "plain_floor")
            return 1.1;
        if (step.rfind("generation", 0) == 0 && floor == "fused_floor")
            return 2.0;
        if (step.rfind("initialisation/", 0) == 0 && floor == "plain_floor")
            return 1.3;
        if (step.rfind("handover/semo/", 0) == 0 && floor == "floor")
            return 2.0;
        if (step.rfind("write_output/", 0) == 0 && floor == "fwrite_floor" && big)
            return 1.5;
        return 0;
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
    std::map<std::string, std::string> errors_, skips_;
    counter_lists counter_runs_;
    std::map<std::string, std::map<std::string, double>> counter_medians_;
};

} // namespace

int main(int argc, char **argv) {
    std::vector<setting> settings;
    const int sizes[][2] = {{100, 100}, {1000, 1000}, {10000, 1000}, {100000, 100}};
    for (const char *ops : {"one_point", "uniform"})
        for (const auto &size : sizes)
            settings.push_back({ops, size[0], size[1]});
    register_variator_benchmarks(settings);
    /* The other sizes the hand-over runs at, for the variator's compute floor beside it. */
    register_generation_benchmarks({{"uniform", 10, 100}, {"uniform", 300, 100}});
    register_selector_benchmarks();
    register_handover_benchmarks();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}
