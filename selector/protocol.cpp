#include "protocol.h"

#include "archive.h"
#include "error.h"
#include "exchange.h"
#include "exchange_file.h"
#include "front.h"
#include "params.h"
#include "prefix_lock.h"
#include "protocol_states.h"
#include "random.h"
#include "state_watch.h"
#include "text.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace selector {

using steady = std::chrono::steady_clock;

static selector_params params;
static common_params common;
static std::string file_prefix;
static double poll_seconds = 0.01;
static steady::time_point started;
static int run_number = 0;
static int generation = 0;
static int resets_done = 0;
// The last state seen or written and since when it holds, to notice a silent peer.
static int seen_state = state_unreadable;
static steady::time_point seen_since;

static std::string exchange_file(const char *suffix) { return file_prefix + suffix; }

static double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

static void note_state(int state) {
    seen_state = state;
    seen_since = steady::now();
}

static int hand_turn(int state) {
    if (write_state(exchange_file("sta"), state) != 0)
        return 1;
    note_state(state);
    return 0;
}

// Polls until the state is one of the wanted ones. Any other value, a stale one left
// by an earlier run included, is only waited on.
static int await_state(std::initializer_list<int> wanted, int &got) {
    for (;;) {
        int state = read_state(exchange_file("sta"));
        if (state == state_refused)
            return run_failed;
        if (state != seen_state)
            note_state(state);
        if (std::find(wanted.begin(), wanted.end(), state) != wanted.end()) {
            got = state;
            return 0;
        }
        if (seconds_since(seen_since) > params.timeout) {
            fail("the state file " + quoted_path(exchange_file("sta")) + " has held " +
                 std::to_string(state) + " for more than " + std::to_string(params.timeout) +
                 " s: the variator seems to be gone");
            return run_peer_gone;
        }
        watch_wait(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(poll_seconds)));
    }
}

static int await_one(int wanted) {
    int got;
    return await_state({wanted}, got);
}

// Not an exit status: the run starts over with a variator that has just started.
enum { run_again = -1 };

// A variator writes state 0 only at its start (or when asked to restart) and state 1 only once
// it has initialised, so either, met while the selector awaits the answer to a turn it handed
// over, means that a new variator has started in the folder. In the first generation of the
// first run that is how a state 1 left by a dead run shows that it was taken: the run starts
// over with the new variator's initial population. Later the archive names individuals of a
// variator that is gone, and the run cannot go on.
static bool started_anew(int state) {
    return state == state_initialize || state == state_initialized;
}

static int variator_started_anew(int state) {
    if (run_number == 1 && generation == 1 && resets_done == 0)
        return run_again;
    fail("the state file " + quoted_path(exchange_file("sta")) + " went to " +
         std::to_string(state) + " in generation " + std::to_string(generation) + " of run " +
         std::to_string(run_number) +
         ": a new variator has started in the folder, and the individuals of this run are gone");
    return run_failed;
}

// Awaits the variator's answer to a turn handed over: one of the wanted states, or the sign of
// a new variator.
static int await_answer(std::initializer_list<int> wanted, int &got) {
    int status = await_state(wanted, got);
    if (status == 0 && started_anew(got))
        return variator_started_anew(got);
    return status;
}

// A copy of each archive handed over for the variator's output file, with objectives,
// so that the output can be checked against what the selector meant.
// A line of an archive copy: an int and two numbers in "%.10g", at most 11 + 2 * 17
// characters, two blanks and the line end.
enum { archive_line_room = 96 };

static int save_archive(const std::string &path) {
    std::string text;
    char line[archive_line_room];
    for (const individual &x : archive_members()) {
        std::snprintf(line, sizeof line, "%d %.10g %.10g\n", x.id, x.f1, x.f2);
        text += line;
    }
    return write_file(path, text);
}

static int write_archive() {
    return write_identities(exchange_file("arc"), identities_of(archive_members()));
}

static int take_initial_population() {
    population initial;
    if (read_common_params(exchange_file("cfg"), common) != 0 ||
        archive_reset(params.archive, common.alpha) != 0 ||
        read_population(exchange_file("ini"), common.alpha, initial) != 0 ||
        archive_offer(initial) != 0)
        return 1;
    ++run_number;
    generation = 1;
    return 0;
}

static int take_offspring() {
    population offspring;
    if (read_population(exchange_file("var"), common.lambda, offspring) != 0 ||
        mark_taken(exchange_file("var")) != 0 || archive_offer(offspring) != 0)
        return 1;
    ++generation;
    return 0;
}

static bool reset_due() { return resets_done < params.resets && generation >= params.reset_after; }

static bool stop_due() {
    if (params.maxgen > 0 && generation >= params.maxgen)
        return true;
    return params.stop_on_front &&
           front_points(archive_members(), params.length) == params.length + 1;
}

// The variator writes its output file from the arc file, which it empties after
// every generation, so the archive goes into it again before each hand-over.
static int hand_over_archive(const std::string &copy_path, int state) {
    if (write_archive() != 0 || save_archive(copy_path) != 0)
        return 1;
    return hand_turn(state);
}

static int reset_and_restart() {
    ++resets_done;
    int got;
    int status =
        hand_over_archive(exchange_file("archive") + std::to_string(resets_done), state_reset);
    if (status == 0)
        status = await_answer({state_reset_done, state_initialize, state_initialized}, got);
    if (status != 0)
        return status;
    archive_clear();
    if ((status = hand_turn(state_restart)) != 0 || (status = await_one(state_initialized)) != 0)
        return status;
    return take_initial_population();
}

static int stop_run() {
    int got;
    int status = hand_over_archive(exchange_file("archive"), state_stop);
    return status != 0 ? status
                       : await_answer({state_ended, state_initialize, state_initialized}, got);
}

static int log_generation(double reached) {
    return trace_generation(params.trace, run_number, generation, archive_members(), params.length,
                            reached);
}

// Hands the parents and the archive over for one more generation, and traces it while the
// variator works: the trace's numbers cost the selector's turn nothing. Either the offspring
// come back (state 3) or the variator has ended the run at its own limit.
static int offer_generation(double reached, bool &ended) {
    std::vector<int> parents;
    int status;
    if (archive_choose_parents(common.mu, parents) != 0 || write_archive() != 0 ||
        write_identities(exchange_file("sel"), parents) != 0 || hand_turn(state_vary) != 0 ||
        log_generation(reached) != 0)
        return 1;
    int got;
    if ((status = await_answer(
             {state_varied, state_end, state_ended, state_initialize, state_initialized}, got)) !=
        0)
        return status;
    ended = got != state_varied;
    if (!ended)
        return 0;
    // The arc file still holds what the variator wrote its output from.
    if (save_archive(exchange_file("archive")) != 0)
        return 1;
    return got == state_ended ? 0 : await_one(state_ended);
}

// Each generation's trace line holds the time it was reached. A reset or a stop, once a run,
// is traced before its hand-over, so that the line is there when the variator answers.
static int run_generations() {
    for (;;) {
        int status;
        bool ended = false;
        const double reached = seconds_since(started);
        if (reset_due()) {
            if (log_generation(reached) != 0)
                return 1;
            if ((status = reset_and_restart()) != 0)
                return status;
            continue;
        }
        if (stop_due())
            return log_generation(reached) != 0 ? 1 : stop_run();
        if ((status = offer_generation(reached, ended)) != 0 || ended)
            return status;
        if (take_offspring() != 0)
            return 1;
    }
}

// Whether locks work where the prefix is: only then does a lock file that no process holds
// say that no variator runs.
static bool locks_work = false;

// One selector on a prefix: a second one would take the variator's turns from the first.
static int take_prefix() {
    const int error = lock_prefix(file_prefix, "selector");
    locks_work = error == 0;
    const std::string lock = lock_path(file_prefix, "selector");
    if (error == EWOULDBLOCK)
        return fail("another selector runs on the prefix " + quoted_path(file_prefix) +
                    " (it holds " + quoted_path(lock) + "): nothing was changed");
    if (lock_unsupported(error))
        std::fprintf(stderr,
                     "selector: no lock on %s (%s): a second selector on the prefix would not "
                     "be stopped\n",
                     quoted_path(lock).c_str(), std::strerror(error));
    else if (error != 0)
        return fail("cannot lock " + quoted_path(lock) + ": " + exchange_error_text(error));
    return 0;
}

// 1 while a variator holds its lock on the prefix, 0 once its run has ended, -1 when it
// cannot be told (no lock file, a file system without locks).
static int variator_runs() { return locks_work ? lock_held(file_prefix, "variator") : -1; }

// The first initial population. A state 1 with no variator running is a dead run's, whatever
// its ini holds: it is waited on until a variator starts (and rewrites every file) or the peer
// timeout. With a variator running, an ini that does not read is one being rewritten by a
// variator that has just started (emptied to "0", or still the dead run's, for other sizes):
// it is tried again at every change of the files, and is the ini's fault only once the state
// has held 1 for the peer timeout.
static int take_first_population() {
    watch_exchange_files(true);
    int status;
    for (;;) {
        if ((status = await_one(state_initialized)) != 0)
            break;
        const int running = variator_runs();
        if (running != 0 && take_initial_population() == 0)
            break;
        if (running == -1) {
            status = run_failed;
            break;
        }
        if (seconds_since(seen_since) > params.timeout) {
            status = running == 1 ? run_failed : run_peer_gone;
            if (running == 0)
                fail("the state file " + quoted_path(exchange_file("sta")) + " has held 1 for " +
                     "more than " + std::to_string(params.timeout) +
                     " s with no variator running: the variator seems to be gone");
            break;
        }
        watch_wait(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(poll_seconds)));
    }
    watch_exchange_files(false);
    return status;
}

// From the start of the trace and the generator to the end of the run.
static int run_from_start() {
    started = steady::now();
    run_number = generation = resets_done = 0;
    if (trace_start(params.trace) != 0)
        return run_failed;
    random_seed(params.seed);
    int status = take_first_population();
    if (status == 0)
        status = run_generations();
    return status;
}

int selector_run(const std::string &parameter_file, const std::string &prefix, double poll) {
    note_state(state_unreadable);
    file_prefix = prefix;
    poll_seconds = poll;
    if (read_selector_params(parameter_file, params) != 0 ||
        read_common_params(exchange_file("cfg"), common) != 0 || take_prefix() != 0)
        return run_failed;
    // Watched before the first read of the state, so that no hand-over is missed.
    watch_start("selector", prefix, "sta");
    int status;
    while ((status = run_from_start()) == run_again) {
    }
    return status;
}

std::string selector_summary() {
    const population &archive = archive_members();
    return "selector: run " + std::to_string(run_number) + " ended after " +
           std::to_string(generation) + " generations with " + std::to_string(archive.size()) +
           " archived, " + std::to_string(front_points(archive, params.length)) + " of " +
           std::to_string(params.length + 1) + " true front points";
}

} // namespace selector
