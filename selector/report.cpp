// front_report: sums up a variator output file against the true front of the
// bit-string problem, as a table, one CSV line, a terminal plot or plot data.

#include "error.h"
#include "front.h"
#include "outfile.h"
#include "plot.h"
#include "program_info.h"
#include "text.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace selector;

// What the command line asked for. A length of 0 means that --length was not given, which cannot
// be confused with a given one because parse_options refuses values below 1. An empty points_file
// likewise means that no points are written.
struct report_options {
    std::string output_file;
    int length = 0;
    bool csv = false;
    bool plot = false;
    std::string points_file;
};

static const char help[] =
    "usage: variator-front-report [--length N] [--csv] [--plot] [--points FILE] <output file>\n"
    "       variator-front-report --help | --version\n"
    "\n"
    "Sums up a variator output file (identity, leading ones, trailing zeros and bits on each\n"
    "line) against the true front of the bit-string problem: the individuals, the\n"
    "non-dominated ones, the true front points covered and the hypervolume, from the reference\n"
    "point (length + 1, length + 1).\n"
    "\n"
    "  --length N     the length of the bit strings (default: from the bits of the file)\n"
    "  --csv          a header line and one line of values, for scripts\n"
    "  --plot         the front drawn in the terminal after the numbers\n"
    "  --points FILE  one line per individual, \"f1 f2 on-front\", for a plotting program\n"
    "\n"
    "Exit status: 0 when the file was read, 1 otherwise. See variator-front-report(1).\n";

static int usage() {
    std::fprintf(stderr, "usage: variator-front-report [--length N] [--csv] [--plot] "
                         "[--points FILE] <output file>\n");
    return 1;
}

// Takes the arguments from left to right, so the last value of a repeated option counts. The word
// after --length or --points is its value whatever it looks like: "--points --csv" names a file
// "--csv". When either option stands last, has_value is false and it ends in the branch for
// unexpected arguments, with unknown words that begin with "--" and a second output file.
static int parse_options(int argc, char **argv, report_options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--csv")
            o.csv = true;
        else if (arg == "--plot")
            o.plot = true;
        else if (arg == "--length" && has_value) {
            if (parse_int(argv[++i], o.length) != 0 || o.length < 1)
                return fail("--length needs a whole number of 1 or more, got " + quoted(argv[i]));
        } else if (arg == "--points" && has_value)
            o.points_file = argv[++i];
        else if (arg.rfind("--", 0) == 0 || !o.output_file.empty())
            return fail("unexpected argument " + quoted(arg));
        else
            o.output_file = arg;
    }
    if (o.output_file.empty())
        return fail("no output file given");
    return 0;
}

// One line per individual, "f1 f2 on-front", for a plotting program.
// A line of points: two numbers in "%.10g" (at most 17 characters each), a digit, two blanks
// and the line end.
enum { points_line_room = 96 };

static int write_points(const std::string &path, const population &set, int length) {
    std::string text;
    char line[points_line_room];
    for (const individual &x : set) {
        // The last column is the comparison itself printed as a number: with length 8, objectives
        // 3 and 5 give 1, while 3 and 4 give 0.
        std::snprintf(line, sizeof line, "%.10g %.10g %d\n", x.f1, x.f2, x.f1 + x.f2 == length);
        text += line;
    }
    return write_file(path, text);
}

static void print_summary(const population &set, int length, bool csv) {
    // The true front's own hypervolume is the scale that the set's value is read against, in both
    // forms of output.
    double best = hypervolume(true_front(length), length);
    double ref = reference_coordinate(length);
    if (csv) {
        std::printf("individuals,nondominated,front_points,front_size,hypervolume,"
                    "hypervolume_max,length\n");
        // The values must stay in the order of the names in the header line. The front size is
        // length + 1, as f1 runs from 0 to length: 9 points for length 8.
        std::printf("%zu,%d,%d,%d,%.10g,%.10g,%d\n", set.size(), count_nondominated(set),
                    front_points(set, length), length + 1, hypervolume(set, length), best, length);
        return;
    }
    std::printf("individuals        %zu\n", set.size());
    std::printf("non-dominated      %d\n", count_nondominated(set));
    std::printf("true front points  %d of %d\n", front_points(set, length), length + 1);
    std::printf("hypervolume        %.10g of %.10g (reference point (%g, %g))\n",
                hypervolume(set, length), best, ref, ref);
}

int main(int argc, char **argv) {
    // This comes before parse_options, which would refuse --help and --version as unexpected. A
    // negative result means that neither was answered and the program goes on.
    int answered = answer_program_info(argc, argv, "variator-front-report", help);
    if (answered >= 0)
        return answered;
    report_options o;
    population set;
    if (parse_options(argc, argv, o) != 0) {
        std::fprintf(stderr, "variator-front-report: %s\n", last_error().c_str());
        return usage();
    }
    // Starts as 0 when no option was given, for a length taken from the file. Everything below
    // uses this variable and not o.length, which stays 0 in that case.
    int length = o.length;
    // The points are written before anything goes to stdout, so a failure here leaves no summary
    // behind that a script could take for a success.
    if (read_output_file(o.output_file, length, set) != 0 ||
        (!o.points_file.empty() && write_points(o.points_file, set, length) != 0)) {
        std::fprintf(stderr, "variator-front-report: %s\n", last_error().c_str());
        return 1;
    }
    print_summary(set, length, o.csv);
    if (o.plot)
        std::printf("\n%s", terminal_plot(set, length).c_str());
    return 0;
}
