/*
** The benchmark binary: every step at every size beside its floors and the reference selector's
** generation, then a table of the medians and of the ratios of the variator to each floor, with
** the targets they must meet.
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
            if (run.error_occurred)
                errors_[name] = run.error_message;
            else if (run.iterations <= 0)
                continue;
            else if (run.run_type == Run::RT_Iteration)
                times_[name].push_back(seconds(run));
            else if (run.aggregate_name == "median")
                medians_[name] = seconds(run);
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
            if (name.substr(cut + 1) != "variator")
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
        for (const auto &[name, message] : errors_)
            std::printf("%s: FAILED: %s\n", name.c_str(), message.c_str());
    }

    /* A benchmark that failed, for instance a floor that wrote other bytes than the variator. */
    bool failed() const { return !errors_.empty(); }

  private:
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
    std::map<std::string, std::string> errors_;
};

} // namespace

int main(int argc, char **argv) {
    std::vector<setting> settings;
    const int sizes[][2] = {{100, 100}, {1000, 1000}, {10000, 1000}, {100000, 100}};
    for (const char *ops : {"one_point", "uniform"})
        for (const auto &size : sizes)
            settings.push_back({ops, size[0], size[1]});
    register_variator_benchmarks(settings);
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
