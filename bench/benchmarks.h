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
/* One generation alone, beside its floors. */
void register_generation_benchmarks(const std::vector<setting> &settings);

/* The reference selector's generation at every size, with no floor beside it. */
void register_selector_benchmarks();

/*
** Whole runs of the real programs against the hand-over's floor and against the plain sleep,
** in memory and on ext4, named handover/algorithm/NxL/{variator,floor,sleep,variator_ext4,
** floor_ext4}: a generation's wall time in the steady state, and each program's processor time.
*/
void register_handover_benchmarks();

/*
** A benchmark that cannot run here (no ext4 folder, say) stops with a message that begins so;
** the report lists it as skipped, with the reason, not as failed.
*/
inline constexpr const char *skipped_prefix = "skipped: ";

/* Exceptions become a skipped benchmark with the reason, not an abort of the whole run. */
template <class F> void guarded(benchmark::State &state, F &&body) {
    try {
        body();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
