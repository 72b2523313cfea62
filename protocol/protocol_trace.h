/*
** The selector's trace: a CSV file with this header line and one line per generation taken,
** which the run tools read by these column names.
*/
#pragma once

inline constexpr char trace_header[] =
    "run,generation,archive_size,front_points,hypervolume,elapsed_s";
