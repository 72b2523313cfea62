/*
** What every fuzz harness shares. A failed precondition check is an expected outcome for
** input that breaks a rule, so in these binaries it throws instead of ending the process; the
** harness catches it and goes on with the next input. Anything else that goes wrong (a
** sanitizer report, a property that does not hold) ends the process as a crash.
*/
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "local_setting.h"
#include "test_util.h"

/* The condition text of the failed check. */
struct precondition_stop {
    std::string condition;
};

/*
** One input's run: every module as at program start, the exchange files named "x_" + suffix
** and the local parameter file "params" in a temporary directory of this process, emptied of
** the error log. That directory is the working directory while the input runs (the log goes
** there), and libFuzzer's own again afterwards, for the corpus paths it was given.
*/
class fuzz_input {
  public:
    fuzz_input();
    ~fuzz_input();
    fuzz_input(const fuzz_input &) = delete;
    fuzz_input &operator=(const fuzz_input &) = delete;

  private:
    int home_;
};

void write_input(const char *path, const std::uint8_t *data, std::size_t size);

/* Entries in the error log so far. */
int log_entry_count();

/* Ends the process as a crash when a property of the program does not hold. */
[[noreturn]] void property_failed(const char *what, const char *file, int line);
#define PROPERTY(cond) ((cond) ? (void)0 : property_failed(#cond, __FILE__, __LINE__))

/*
** Runs body; true when it stopped at a precondition check, which must be one of those given:
** a stop at any other check means the input reached a rule it should not have.
*/
template <class Body>
bool stops_at_one_of(Body body, std::initializer_list<const char *> conditions) {
    try {
        body();
        return false;
    } catch (const precondition_stop &stop) {
        for (const char *c : conditions)
            if (stop.condition == c)
                return true;
        property_failed(("stop at an unexpected check: " + stop.condition).c_str(), __FILE__,
                        __LINE__);
    }
}

/* The first integer of a text as "%d" reads it, saturated to int; false when there is none. */
bool first_int(const std::uint8_t *data, std::size_t size, long long &value);
