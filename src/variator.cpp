/*
** The driver and the generic side it stands on: the exchange file names, insertion, lookup and
** walk of the global population, the population files written for the selector, the sel and
** arc files read from it, and the error log.
*/
#include "variator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "descriptor.h"
#include "exchange_file.h"
#include "prefix_lock.h"
#include "protocol_states.h"
#include "state_watch.h"
#include "store.h"
#include "variator_internal.h"
#include "variator_user.h"

const char error_log[] = "vadrun_error.log";

/* ---------------------------------------------------------------- error log */

/*
** An entry that did not reach the log stops the program as a failed check does; the report
** carries the entry's message, since nothing else would say what went wrong.
*/
[[noreturn]] static void log_lost(const char *log_file, int error, const char *message) {
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    precondition_failed((std::string(log_file) + " written (" + std::strerror(error) +
                         ") with the entry \"" + text + "\"")
                            .c_str(),
                        __FILE_NAME__, __LINE__);
}

/* Room for the date, which takes 19 characters in this form. */
enum { date_room = 64 };
/* Room for one entry: the date, the unit's file name, the line and a constant message. */
enum { entry_room = 1024 };

/*
** The entry is formed in a buffer of its own and appended with plain writes, so that logging
** takes no memory: "variator out of memory" comes when the heap has none left, and a stream
** of the C library would need some to open the log.
*/
static void write_entry(const char *log_file, const char *unit, int line, const char *message) {
    char date[date_room] = "no date";
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr)
        std::strftime(date, sizeof date, "%d.%m.%Y %H:%M:%S", &local);
    if (log_file == nullptr) {
        std::fprintf(stderr, "%s at line %d: %s\n", date, line, message);
        return;
    }
    char entry[entry_room];
    int length;
    if (unit != nullptr && line != -1)
        length = std::snprintf(entry, sizeof entry, "%s in file %s at line %d: %s\n", date, unit,
                               line, message);
    else if (unit != nullptr)
        length = std::snprintf(entry, sizeof entry, "%s in file %s: %s\n", date, unit, message);
    else if (line != -1)
        length = std::snprintf(entry, sizeof entry, "%s at line %d: %s\n", date, line, message);
    else
        length = std::snprintf(entry, sizeof entry, "%s: %s\n", date, message);
    CHECK_AS(length >= 0 && static_cast<std::size_t>(length) < sizeof entry,
             "the entry fits its buffer");
    descriptor fd(open(log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    CHECK_AS(fd.get() >= 0, "fp != NULL");
    int error = 0;
    for (int done = 0; done < length && error == 0;) {
        const ssize_t n = write(fd.get(), entry + done, static_cast<std::size_t>(length - done));
        if (n > 0)
            done += static_cast<int>(n);
        else if (n == 0)
            error = EIO;
        else if (errno != EINTR)
            error = errno;
    }
    if (close(fd.release()) != 0 && error == 0)
        error = errno;
    if (error != 0)
        log_lost(log_file, error, message);
}

/*
** While the driver retries a turn, an entry that repeats the last one written (same log, unit,
** line and message) is counted instead of written, so that a peer stuck for hours costs the log
** two lines: the first entry, and the count, written in the entry's own form when another entry
** comes or the retries end. The last entry is kept in fixed buffers, so that logging takes no
** memory; an entry too long for them is never taken for a repeat.
*/
struct logged_entry {
    char log_file[256], unit[128], message[256];
    int line;
    bool has_unit, kept;
};
static logged_entry last_entry;
static bool collapsing = false;
static long repeats = 0;

static bool keep_text(char *to, std::size_t room, const char *text) {
    const std::size_t n = std::strlen(text);
    if (n >= room)
        return false;
    std::memcpy(to, text, n + 1);
    return true;
}

static void keep_entry(const char *log_file, const char *unit, int line, const char *message) {
    logged_entry &e = last_entry;
    e.line = line;
    e.has_unit = unit != nullptr;
    e.kept = keep_text(e.log_file, sizeof e.log_file, log_file) &&
             keep_text(e.unit, sizeof e.unit, unit != nullptr ? unit : "") &&
             keep_text(e.message, sizeof e.message, message);
}

static bool repeats_last(const char *log_file, const char *unit, int line, const char *message) {
    const logged_entry &e = last_entry;
    return e.kept && line == e.line && (unit != nullptr) == e.has_unit &&
           std::strcmp(log_file, e.log_file) == 0 &&
           (unit == nullptr || std::strcmp(unit, e.unit) == 0) &&
           std::strcmp(message, e.message) == 0;
}

static void write_repeats() {
    if (repeats == 0)
        return;
    const std::string text =
        std::string(last_entry.message) + " (repeated " + std::to_string(repeats) + " more times)";
    repeats = 0;
    write_entry(last_entry.log_file, last_entry.has_unit ? last_entry.unit : nullptr,
                last_entry.line, text.c_str());
}

void log_repeats(bool on) {
    collapsing = on;
    if (!on)
        write_repeats();
}

int log_error(const char *log_file, const char *unit, int line, const char *message) {
    if (log_file == nullptr) {
        write_entry(log_file, unit, line, message);
        return 0;
    }
    if (collapsing && repeats_last(log_file, unit, line, message)) {
        ++repeats;
        return 0;
    }
    write_repeats();
    write_entry(log_file, unit, line, message);
    keep_entry(log_file, unit, line, message);
    return 0;
}

/* ---------------------------------------------------------------- file names */

/* Held in strings that grow, so a long path is never cut short or written past a buffer. */
static std::string parameter_name, var_name, sel_name, cfg_name, ini_name, arc_name, sta_name,
    sta_aside_name;

void form_file_names(const char *parameter_word, const char *prefix) {
    parameter_name = parameter_word;
    var_name = std::string(prefix) + "var";
    sel_name = std::string(prefix) + "sel";
    cfg_name = std::string(prefix) + "cfg";
    ini_name = std::string(prefix) + "ini";
    arc_name = std::string(prefix) + "arc";
    sta_name = std::string(prefix) + "sta";
    sta_aside_name = sta_name + ".variator";
}

const char *parameter_file() { return parameter_name.c_str(); }
const char *var_file() { return var_name.c_str(); }
const char *sel_file() { return sel_name.c_str(); }
const char *cfg_file() { return cfg_name.c_str(); }
const char *ini_file() { return ini_name.c_str(); }
const char *arc_file() { return arc_name.c_str(); }
const char *sta_file() { return sta_name.c_str(); }
const char *sta_aside_file() { return sta_aside_name.c_str(); }

/* ---------------------------------------------------------------- global population */

population_store population = {nullptr, 0, 0, -1, {nullptr, 0}};

/*
** The slots of a new table. The figure is fixed, so the table grows at the same insertions in
** every run (identities 32200, 64400, ...), and a run that never holds more identities than
** this never grows it.
*/
enum { first_capacity = 32200 };

/* A table whose slots are all empty, or none. */
static individual **new_table(int capacity) {
    auto **slots = static_cast<individual **>(
        allocate_bytes(static_cast<std::size_t>(capacity) * sizeof(individual *)));
    if (slots != nullptr)
        std::fill(slots, slots + capacity, nullptr);
    return slots;
}

/* Doubles the table; false when the larger table cannot be had. */
static bool grow_table() {
    if (population.capacity > INT_MAX / 2)
        return false;
    individual **slots = new_table(2 * population.capacity);
    if (slots == nullptr)
        return false;
    std::copy(population.slots, population.slots + population.capacity, slots);
    release_bytes(population.slots);
    population.slots = slots;
    population.capacity *= 2;
    return true;
}

/*
** The most recently freed identity comes first, a fresh number only when none is free. A
** failed growth undoes its counts, so the store stays whole, and releases the individual,
** which nothing else could reach.
*/
int add_individual(individual *ind) {
    if (ind == nullptr)
        return -1;
    if (population.slots == nullptr) {
        population.slots = new_table(first_capacity);
        if (population.slots == nullptr) {
            LOG_ERROR("variator out of memory");
            free_individual(ind);
            return -1;
        }
        population.capacity = first_capacity;
        population.last_identity = -1;
    }
    int identity = pop_free_id(&population.free_ids);
    if (identity == -1)
        identity = ++population.last_identity;
    ++population.size;
    if (identity == population.capacity && !grow_table()) {
        LOG_ERROR("variator out of memory");
        --population.size;
        --population.last_identity;
        free_individual(ind);
        return -1;
    }
    population.slots[identity] = ind;
    return identity;
}

individual *get_individual(int identity) {
    if (identity < 0 || identity > population.last_identity)
        return nullptr;
    return population.slots[identity];
}

int get_next(int identity) {
    if (identity < -1 || identity > population.last_identity)
        return -1;
    for (int id = identity + 1; id <= population.last_identity; ++id)
        if (population.slots[id] != nullptr)
            return id;
    return -1;
}

int get_first() { return get_next(-1); }

int get_size() { return population.size; }

/* ---------------------------------------------------------------- writing */

/*
** A whole number from 0 to 10^7 - 1 in "%E" form: its digits, padded with zeros to seven, are
** the mantissa, so the form needs no division by ten per digit. Every objective value takes
** this path, two per line of every population file.
*/
static std::size_t format_whole_exponent(char *out, long long whole) {
    static constexpr long long pad[] = {1000000, 100000, 10000, 1000, 100, 10, 1};
    const int digits = 1 + (whole >= 10) + (whole >= 100) + (whole >= 1000) + (whole >= 10000) +
                       (whole >= 100000) + (whole >= 1000000);
    const long long mantissa = whole * pad[digits - 1];
    const long long fraction = mantissa % 1000000;
    const char *pairs = out_buffer::digit_pairs;
    out[0] = static_cast<char>('0' + mantissa / 1000000);
    out[1] = '.';
    std::memcpy(out + 2, pairs + 2 * (fraction / 10000), 2);
    std::memcpy(out + 4, pairs + 2 * (fraction / 100 % 100), 2);
    std::memcpy(out + 6, pairs + 2 * (fraction % 100), 2);
    std::memcpy(out + 8, "E+00", 4);
    out[12] = static_cast<char>('0' + (whole == 0 ? 0 : digits - 1));
    return 13;
}

/*
** "%E" with exactly three exponent digits, as the selector expects; the C library prints only
** two for small exponents. Whole numbers below 10^7 (every objective value) are exact in seven
** significant digits and are formatted directly; anything else goes through the library and
** has its exponent widened.
*/
/* Room for any double in "%E" form, which takes at most 14 characters. */
enum { exponent_room = 64 };

static std::size_t format_exponent(char *out, double value) {
    /* The test for a whole number truncates instead of calling floor, which is a library call
       at the baseline instruction set, made twice for every line of a var file. */
    if (std::fabs(value) < 1e7 && value == static_cast<double>(static_cast<long long>(value))) {
        std::size_t len = 0;
        if (std::signbit(value))
            out[len++] = '-';
        return len + format_whole_exponent(out + len, static_cast<long long>(std::fabs(value)));
    }
    char text[exponent_room];
    int n = std::snprintf(text, sizeof text, "%E", value);
    const char *e = std::strchr(text, 'E');
    if (e == nullptr || std::strlen(e) != 4) {
        std::memcpy(out, text, n);
        return n;
    }
    std::size_t head = static_cast<std::size_t>(e - text) + 2;
    std::memcpy(out, text, head);
    out[head] = '0';
    std::memcpy(out + head + 1, e + 2, 2);
    return head + 3;
}

/*
** Every identity is tested before the file is touched, so a refused array leaves it as it was.
** A file that could not be written whole gives 1 as well, so that the caller never hands it on.
*/
static int write_population(const char *path, const int *id_array, int n, bool ini) {
    if (id_array == nullptr)
        return 1;
    for (int i = 0; i < n; ++i) {
        if (get_individual(id_array[i]) == nullptr) {
            if (ini)
                LOG_ERROR("bad id, checked in write_ini");
            else
                LOG_ERROR("bad ID, checked in write_var");
            return 1;
        }
    }
    file_ptr fp = OPEN_REWRITTEN(path);
    out_buffer out(fp.get());
    const int dim = dimension();
    out.commit(out_buffer::format_int(out.reserve(out_buffer::long_room),
                                      (static_cast<long long>(dim) + 1) * n));
    out.put("\n", 1);
    for (int i = 0; i < n; ++i) {
        out.put_int(id_array[i]);
        out.put(" ", 1);
        for (int k = 0; k < dim; ++k) {
            char *p = out.reserve(exponent_room);
            std::size_t len = format_exponent(p, get_objective_value(id_array[i], k));
            p[len] = ' ';
            out.commit(len + 1);
        }
        out.put("\n", 1);
    }
    out.put("END", 3);
    return out.finish_rewritten(fp) == 0 ? 0 : 1;
}

int write_ini(const int *id_array) { return write_population(ini_file(), id_array, alpha(), true); }

int write_var(const int *id_array) {
    return write_population(var_file(), id_array, lambda(), false);
}

/* The empty content: the single character "0", no line end. */
static void write_empty_content(const char *path) {
    bool opened = false;
    const int error = write_exchange_file(path, "0", 1, &opened);
    STOP_IF_REFUSED(error, path);
    CHECK_AS(opened, "fp != NULL");
    STOP_UNLESS_WRITTEN(error, path);
}

void clear_sel() { write_empty_content(sel_file()); }

void clear_arc() { write_empty_content(arc_file()); }

/* ---------------------------------------------------------------- reading */

/* The tag is the whole word "END": a longer word that begins with it is not the tag. */
static bool read_end_tag(text_reader &in) {
    std::string word;
    return scan_word(in, word, 3) == SCAN_OK && word == "END";
}

/* What a reader of an identity file logs for each way the file can go wrong. */
struct identity_file {
    const char *range;    /* a number, the count or an identity, beyond an int */
    const char *eof;      /* the file ends before its count of identities */
    const char *mismatch; /* a word among the identities that is no number */
    const char *no_end;   /* no END tag after them */
};

static constexpr identity_file sel_messages = {
    "number out of range in sel file",
    "EOF reached before array filled",
    "identity in sel file is not a number",
    "couldn't find END tag",
};
static constexpr identity_file arc_messages = {
    "number out of range in arc file",
    "EOF before END tag",
    "identity in arc file is not a number",
    "no END tag",
};

/*
** Scans the count identities after the head and then the END tag, handing each identity with
** its place to take. At the first fault it logs the file's message for it and returns 1; take
** has seen every identity before the fault, and nothing after it.
*/
template <typename Take>
static int scan_identities(text_reader &in, int count, const identity_file &file, Take take) {
    for (int i = 0; i < count; ++i) {
        int identity = -1;
        const scan_status status = scan_int(in, identity);
        if (status == SCAN_EOF) {
            LOG_ERROR(file.eof);
            return 1;
        }
        if (status == SCAN_MISMATCH) {
            LOG_ERROR(file.mismatch);
            return 1;
        }
        if (status == SCAN_RANGE) {
            LOG_ERROR(file.range);
            return 1;
        }
        take(i, identity);
    }
    if (!read_end_tag(in)) {
        LOG_ERROR(file.no_end);
        return 1;
    }
    return 0;
}

/*
** Reads the parent identities into the mu entries of id_array. Entries beyond mu are read and
** checked but not stored, so the array is never overrun, and a count other than mu is refused
** once the file is otherwise complete, so no unfilled entry reaches the caller.
*/
int read_sel(int *id_array) {
    CHECK(id_array != NULL);
    text_reader in;
    CHECK_AS(load_exchange_text(sel_file(), in), "fp != NULL");
    int count = 0;
    const scan_status status = scan_int(in, count);
    if (status == SCAN_RANGE) {
        LOG_ERROR(sel_messages.range);
        return 1;
    }
    if (status != SCAN_OK)
        count = 0;
    const int room = mu();
    if (scan_identities(in, count, sel_messages, [&](int i, int identity) {
            if (i < room)
                id_array[i] = identity;
        }) != 0)
        return 1;
    if (count != mu()) {
        LOG_ERROR("count in sel file is not mu");
        return 1;
    }
    return 0;
}

/*
** The lowest archive entry at which the walk fails, as a wider type than any entry: the value
** above every int stands for none, so no entry of the file can be mistaken for it.
*/
static constexpr long long no_failing_entry = static_cast<long long>(INT_MAX) + 1;

/*
** Reads the archive as a count per identity from 0 to last_identity, held up to 2, and the
** lowest listed identity outside that range (no_failing_entry for none), or logs why not.
** Nothing in the population changes. The memory is sized by the population, never by the
** head: a head the file cannot fill ends at its end.
*/
static owned_array<unsigned char> read_archive_counts(long long &outside) {
    text_reader in;
    CHECK_AS(load_exchange_text(arc_file(), in), "fp != NULL");
    int size = 0;
    const scan_status status = scan_int(in, size);
    if (status == SCAN_RANGE) {
        LOG_ERROR(arc_messages.range);
        return nullptr;
    }
    if (status != SCAN_OK || size <= 0) {
        LOG_ERROR("size<=0 in arc file!");
        return nullptr;
    }
    const int slots = population.last_identity + 1;
    owned_array<unsigned char> counts =
        allocate_array<unsigned char>(static_cast<std::size_t>(std::max(slots, 1)));
    if (!counts) {
        LOG_ERROR("variator out of memory");
        return nullptr;
    }
    std::fill(counts.get(), counts.get() + slots, 0);
    outside = no_failing_entry;
    if (scan_identities(in, size, arc_messages, [&](int, int id) {
            if (id < 0 || id >= slots)
                outside = std::min(outside, static_cast<long long>(id));
            else if (counts[id] < 2)
                ++counts[id];
        }) != 0)
        return nullptr;
    return counts;
}

/*
** Reduces the population to the archive: every live identity that is not archived is removed,
** in ascending order, up to the lowest archive entry that does not name a live individual once
** (not live, or listed twice), where the reduction fails. That is exactly what walking the
** sorted archive beside the live identities removes; a count per identity gets there without
** the sort, which was the dearest single step of a generation with a large archive in random
** order. Removals made before a failure stay made.
*/
int read_arc() {
    long long stop = no_failing_entry;
    owned_array<unsigned char> counts = read_archive_counts(stop);
    if (!counts)
        return 1;
    for (int id = 0; id < stop && id <= population.last_identity; ++id) {
        if (counts[id] > 1 || (counts[id] == 1 && get_individual(id) == nullptr)) {
            stop = id;
            break;
        }
    }
    for (int cur = get_first(); cur != -1 && cur < stop; cur = get_next(cur))
        if (counts[cur] == 0 && remove_individual(cur) != 0)
            return 1;
    if (stop != no_failing_entry) {
        LOG_ERROR("identity in arc_file not in global population!");
        return 1;
    }
    return 0;
}

/* ---------------------------------------------------------------- driver */

/* The first whitespace-delimited word of an argument; empty when it holds none. */
static std::string first_word(const char *argument) {
    const char *p = argument;
    while (*p != '\0' && std::strchr(" \t\n\v\f\r", *p) != nullptr)
        ++p;
    const char *end = p;
    while (*end != '\0' && std::strchr(" \t\n\v\f\r", *end) == nullptr)
        ++end;
    return std::string(p, end);
}

/* An argument that does not begin with a number reads as not a number, which the check refuses. */
double poll_interval(const char *argument) {
    text_reader in;
    in.text = argument;
    double poll = NAN;
    if (scan_double(in, poll) != SCAN_OK)
        poll = NAN;
    CHECK(poll >= 0);
    return poll;
}

/*
** The state that ends a turn. A retried failure's count goes to the log first, so that the log
** is complete when the selector takes its turn.
*/
static void end_turn(int next) {
    log_repeats(false);
    write_state(next);
}

/*
** What a hook's result makes of a turn of the given state: on hook_done, done (if any) resets
** what the turn leaves behind and the next state is written; on hook_not_ready the state stays
** for the next turn; any other result stops the program at the given line of the driver.
*/
static int conclude(int state, int status, int next, int line, void (*done)() = nullptr) {
    if (status == hook_not_ready)
        return state;
    if (status != hook_done)
        state_error(state, line);
    if (done != nullptr)
        done();
    end_turn(next);
    return next;
}

/*
** One turn for the state just read; returns the current state afterwards. A state the turn
** writes is written only after every file the turn writes, so the selector never sees a state
** whose files are not complete.
*/
static int take_turn(int state, double poll) {
    switch (state) {
    case state_initialize:
        read_common_parameters();
        return conclude(state, initialize(), state_initialized, __LINE__);
    case state_vary:
        if (check_termination() != 0) {
            end_turn(state_end);
            return state_end;
        }
        if (check_var() != 0)
            return state;
        return conclude(state, variate(), state_varied, __LINE__, [] {
            clear_sel();
            clear_arc();
        });
    case state_stop:
        return conclude(state, on_stop(), state_end, __LINE__);
    case state_reset:
        return conclude(state, on_reset(), state_reset_done, __LINE__, [] { clear_population(); });
    case state_restart:
        return conclude(state, on_restart(), state_initialize, __LINE__);
    default:
        wait(poll);
        return state;
    }
}

/* A variator's state that the turn left as it was: its input was not ready. */
static bool retried(int state_read, int state_after) {
    switch (state_read) {
    case state_initialize:
    case state_vary:
    case state_stop:
    case state_reset:
    case state_restart:
        return state_after == state_read;
    default:
        return false;
    }
}

/*
** A retried turn goes again once at once, and from then on after a wait that ends when any file
** of the prefix is written whole: a stuck selector costs neither the processor nor the log. The
** files are watched from the first failed attempt on, so a file handed over during the attempt
** after it ends the wait that follows.
*/
static void pace_retries(bool on) {
    watch_exchange_files(on);
    log_repeats(on);
}

/* Stops unless this is the only variator on the prefix; changes nothing when it stops. */
static void take_prefix(const std::string &prefix) {
    const int error = lock_prefix(prefix, "variator");
    const std::string lock = lock_path(prefix, "variator");
    if (error == EWOULDBLOCK)
        precondition_failed(
            ("one variator on the prefix '" + prefix + "' (another one holds " + lock + ")")
                .c_str(),
            __FILE_NAME__, __LINE__);
    if (lock_unsupported(error))
        std::fprintf(stderr,
                     "variator: no lock on %s (%s): a second variator on the prefix would not "
                     "be stopped\n",
                     lock.c_str(), std::strerror(error));
    else if (error != 0)
        precondition_failed((lock + " locked (" + exchange_error_text(error) + ")").c_str(),
                            __FILE_NAME__, __LINE__);
}

/*
** SIGTERM and SIGINT (how the tools stop a run, and a user at the terminal) end the program
** between two turns instead of wherever it stands: a count of repeated log entries still
** pending is written first, so that the log is complete, and the signal is then raised again
** with its default action, so that the parent sees the program ended by it as before. A wait
** that the signal interrupts ends at once.
*/
static volatile std::sig_atomic_t stop_signal = 0;

static void note_stop_signal(int signal_number) { stop_signal = signal_number; }

static void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

static void end_if_signalled() {
    if (stop_signal == 0)
        return;
    log_repeats(false);
    std::signal(stop_signal, SIG_DFL);
    std::raise(stop_signal);
}

int variator_main(int argc, char **argv) {
    if (argc != 4) {
        std::printf("Variator - wrong number of arguments\n");
        return 1;
    }
    std::string parameter_word = first_word(argv[1]);
    std::string prefix = first_word(argv[2]);
    double poll = poll_interval(argv[3]);
    form_file_names(parameter_word.c_str(), prefix.c_str());
    take_prefix(prefix);
    watch_start("variator", prefix, "sta");
    clear_population();
    write_empty_content(var_file());
    write_empty_content(sel_file());
    write_empty_content(ini_file());
    write_empty_content(arc_file());
    write_state(state_initialize);
    catch_stop_signals();

    /*
    ** Between two state writes an entry that repeats the last one is counted, not written: a
    ** state outside the protocol's, read at every poll, and a retried turn's failure cost the
    ** log two lines however long they last. Each state write puts the count in first.
    */
    int state = state_initialize;
    bool retrying = false;
    log_repeats(true);
    while (state != state_end) {
        end_if_signalled();
        const int state_read = read_state();
        state = take_turn(state_read, poll);
        const bool retry = retried(state_read, state);
        if (retry && retrying)
            wait(poll);
        else if (retry != retrying)
            pace_retries(retrying = retry);
        log_repeats(true);
    }
    log_repeats(false);

    if (on_end() != hook_done)
        state_error(state_end, __LINE__);
    clear_population();
    write_state(state_ended);
    return output_lost() ? 1 : 0;
}
