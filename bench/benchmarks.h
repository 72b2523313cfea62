/* Registration of the benchmarks, one per step and size, each beside its floors. */
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "world.h"

/*
** Names read step/[operators/]NxL/variant, where the variant is "variator" for the real code and
** names a floor otherwise; the ratios are taken between variants of one step and size.
*/
void register_variator_benchmarks(const std::vector<setting> &settings);
