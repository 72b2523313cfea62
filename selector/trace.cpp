#include "trace.h"

#include "front.h"
#include "protocol_trace.h"
#include "text.h"

#include <cstdio>

namespace selector {

int trace_start(const std::string &path) {
    return write_file(path, std::string(trace_header) + "\n");
}

// A line of the trace: four ints, a size, a "%.10g" and the seconds with three decimals, with
// room to spare for a run of years.
enum { trace_line_room = 160 };

int trace_generation(const std::string &path, int run, int generation, const population &archive,
                     int length, double elapsed_seconds) {
    char line[trace_line_room];
    std::snprintf(line, sizeof line, "%d,%d,%zu,%d,%.10g,%.3f\n", run, generation, archive.size(),
                  front_points(archive, length), hypervolume(archive, length), elapsed_seconds);
    return append_file(path, line);
}

} // namespace selector
