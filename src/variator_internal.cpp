/*
** State file, polling wait, removal and clearing of the global population, the free-identity
** stack, the cfg reader, the var file check, the stops and the reading helpers.
*/
#include "variator_internal.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "exchange_file.h"
#include "protocol_states.h"
#include "state_watch.h"
#include "store.h"
#include "variator.h"
#include "variator_user.h"

/* ---------------------------------------------------------------- memory and stops */

/*
** Weak, so that a test build can link a pair that fails a chosen allocation and counts the
** blocks still held.
*/
__attribute__((weak)) void *allocate_bytes(std::size_t bytes) { return std::malloc(bytes); }

__attribute__((weak)) void release_bytes(void *block) { std::free(block); }

/*
** Weak, so that a fuzzing build can tell a precondition stop from a crash. The streams are
** flushed first: a message already printed (say by state_error, whose log could not be
** opened) must not be lost in a pipe; then the process ends at once, running no exit handler.
*/
__attribute__((weak)) void precondition_failed(const char *condition, const char *unit, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, unit, line);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(3);
}

int close_written(file_ptr &fp, int write_error) {
    std::FILE *file = fp.release();
    int error = write_error;
    if (std::fflush(file) != 0 && error == 0)
        error = errno;
    if (std::ferror(file) != 0 && error == 0)
        error = EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno;
    return error;
}

void stop_unless_written(int error, const char *path, const char *unit, int line) {
    if (error != 0)
        precondition_failed((std::string(path) + " written (" + std::strerror(error) + ")").c_str(),
                            unit, line);
}

void stop_if_refused(int error, const char *path, const char *unit, int line) {
    if (error == exchange_refused)
        precondition_failed(
            (std::string(path) + " is a regular file (not a symbolic link, a FIFO or a device)")
                .c_str(),
            unit, line);
}

file_ptr open_rewritten(const char *path, const char *unit, int line) {
    descriptor fd;
    const int error = open_exchange(path, O_WRONLY | O_CREAT, fd);
    stop_if_refused(error, path, unit, line);
    file_ptr fp(error == 0 ? fdopen(fd.get(), "w") : nullptr);
    if (fp)
        fd.release();
    if (!fp)
        precondition_failed("fp != NULL", unit, line);
    return fp;
}

/*
** The bytes written start at offset 0 of a file that was not truncated, so whatever the old
** content held past their end is cut off only now, after the last of them.
*/
int close_rewritten(file_ptr &fp, int write_error) {
    int error = write_error;
    if (std::fflush(fp.get()) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        const off_t length = ftello(fp.get());
        while (error == 0 && ftruncate(fileno(fp.get()), length) != 0)
            if (errno != EINTR)
                error = errno;
    }
    return close_written(fp, error);
}

/* Room for the message with any int in it. */
enum { state_error_room = 64 };

void state_error(int state, int line) {
    std::printf("error in state %d \n", state);
    char text[state_error_room];
    std::snprintf(text, sizeof text, "error in state %d \n", state);
    log_error(error_log, nullptr, line, text);
    std::exit(1);
}

/* ---------------------------------------------------------------- reading helpers */

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

/*
** Read straight into the text with the system's own calls, sized by the file's length when it
** has one: a sel or arc file is copied once, with no stdio buffer and no chunk in between,
** and a small one takes four calls (open, fstat, read, close), which the first generations
** of a small run are made of. The length is only a hint: a regular file's read that returns
** less than asked is at its end, anything else (a pipe) is read until it reports the end.
** A read that fails ends the text where it is, as a stdio read would.
*/
/* The first room for a file without a length (a pipe); it doubles as long as the file goes on. */
static constexpr std::size_t unsized_room = 65536;

static void read_whole(int fd, text_reader &in);

bool load_text(const char *path, text_reader &in) {
    descriptor fd(open(path, O_RDONLY | O_CLOEXEC));
    in.text.clear();
    in.pos = 0;
    if (fd.get() < 0)
        return false;
    read_whole(fd.get(), in);
    return true;
}

bool load_exchange_text(const char *path, text_reader &in) {
    descriptor fd;
    const int error = open_exchange(path, O_RDONLY, fd);
    in.text.clear();
    in.pos = 0;
    STOP_IF_REFUSED(error, path);
    if (error != 0)
        return false;
    read_whole(fd.get(), in);
    return true;
}

static void read_whole(int fd, text_reader &in) {
    struct stat info;
    bool regular = false;
    std::size_t room = unsized_room;
    if (fstat(fd, &info) == 0) {
        regular = S_ISREG(info.st_mode);
        if (info.st_size > 0)
            room = static_cast<std::size_t>(info.st_size) + 1;
    }
    in.text.resize(room);
    std::size_t used = 0;
    for (;;) {
        const std::size_t asked = in.text.size() - used;
        const ssize_t got = read(fd, in.text.data() + used, asked);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
        if (regular && static_cast<std::size_t>(got) < asked)
            break;
        if (used == in.text.size())
            in.text.resize(2 * used);
    }
    in.text.resize(used);
}

/* The scans work on local copies of the position and the text, which the compiler can keep in
   registers; through the reader every store to pos would reload the text's size. */
static void skip_space(text_reader &in) {
    const char *t = in.text.data();
    const std::size_t end = in.text.size();
    std::size_t p = in.pos;
    while (p < end && is_space(t[p]))
        ++p;
    in.pos = p;
}

/*
** The common part of "%d" and "%u": an optional sign and at least one digit. The magnitude
** saturates just above 2^32, which is enough to tell every value that fits from one that
** does not.
*/
static scan_status scan_magnitude(text_reader &in, bool &negative, std::uint64_t &magnitude) {
    skip_space(in);
    const char *t = in.text.data();
    const std::size_t end = in.text.size();
    std::size_t p = in.pos;
    if (p == end)
        return SCAN_EOF;
    negative = t[p] == '-';
    if (t[p] == '+' || t[p] == '-')
        ++p;
    /* A sign with no digit after it is an item that is not a number, even at the very end. */
    if (p == end || !is_digit(t[p]))
        return SCAN_MISMATCH;
    std::uint64_t m = 0;
    for (; p < end && is_digit(t[p]); ++p)
        if (m <= (std::uint64_t{1} << 33))
            m = m * 10 + static_cast<std::uint64_t>(t[p] - '0');
    magnitude = m;
    in.pos = p;
    return SCAN_OK;
}

scan_status scan_int(text_reader &in, int &value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    scan_status status = scan_magnitude(in, negative, magnitude);
    if (status != SCAN_OK)
        return status;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : INT_MAX;
    if (magnitude > limit) {
        value = negative ? INT_MIN : INT_MAX;
        return SCAN_RANGE;
    }
    value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<int>(magnitude);
    return SCAN_OK;
}

/* Unlike "%u", a negative value is out of range instead of wrapping around. */
scan_status scan_unsigned(text_reader &in, unsigned &value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    scan_status status = scan_magnitude(in, negative, magnitude);
    if (status != SCAN_OK)
        return status;
    if (magnitude > UINT32_MAX || (negative && magnitude != 0))
        return SCAN_RANGE;
    value = static_cast<unsigned>(magnitude);
    return SCAN_OK;
}

static std::size_t skip_digits(const std::string &t, std::size_t p) {
    while (p < t.size() && is_digit(t[p]))
        ++p;
    return p;
}

/*
** A decimal real: sign, digits with an optional point, and an exponent only with digits. An
** exponent mark (with its sign) that no digit follows is consumed but adds nothing, as the C
** library's "%le" does, so the next item starts after it.
*/
scan_status scan_double(text_reader &in, double &value) {
    skip_space(in);
    const std::string &t = in.text;
    std::size_t p = in.pos;
    if (p == t.size())
        return SCAN_EOF;
    if (t[p] == '+' || t[p] == '-')
        ++p;
    std::size_t mantissa = p;
    p = skip_digits(t, p);
    std::size_t int_digits = p - mantissa;
    std::size_t frac_digits = 0;
    if (p < t.size() && t[p] == '.') {
        std::size_t q = skip_digits(t, p + 1);
        frac_digits = q - (p + 1);
        p = q;
    }
    /* A sign or a point alone, even at the very end, is an item that is not a number. */
    if (int_digits + frac_digits == 0)
        return SCAN_MISMATCH;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-'))
            ++p;
        p = skip_digits(t, p);
    }
    /* strtod stops before an exponent mark without digits, as the conversion does. */
    std::string token = t.substr(in.pos, p - in.pos);
    value = std::strtod(token.c_str(), nullptr);
    in.pos = p;
    return SCAN_OK;
}

scan_status scan_word(text_reader &in, std::string &word, std::size_t limit) {
    skip_space(in);
    const std::string &t = in.text;
    if (in.pos == t.size())
        return SCAN_EOF;
    std::size_t end = in.pos;
    while (end < t.size() && !is_space(t[end]))
        ++end;
    std::size_t length = end - in.pos;
    word.assign(t, in.pos, length < limit ? length : limit);
    in.pos = end;
    return length > limit ? SCAN_RANGE : SCAN_OK;
}

/* A keyword buffer holds 127 characters; a longer word cannot be a keyword anyway. */
static constexpr std::size_t keyword_limit = 127;

void expect_keyword(text_reader &in, const char *keyword, const char *unit, int line) {
    std::string str;
    scan_status status = scan_word(in, str, keyword_limit);
    if ((status == SCAN_OK || status == SCAN_RANGE) && str == keyword)
        return;
    std::string text = std::string("strcmp(str, \"") + keyword + "\") == 0";
    precondition_failed(text.c_str(), unit, line);
}

scan_status read_int_value(text_reader &in, int &value, const char *name, const char *unit,
                           int line) {
    scan_status status = scan_int(in, value);
    if (status == SCAN_RANGE)
        precondition_failed((std::string(name) + " fits in int").c_str(), unit, line);
    return status;
}

scan_status read_unsigned_value(text_reader &in, unsigned &value, const char *name,
                                const char *unit, int line) {
    scan_status status = scan_unsigned(in, value);
    if (status == SCAN_RANGE)
        precondition_failed((std::string(name) + " fits in unsigned int").c_str(), unit, line);
    return status;
}

/* ---------------------------------------------------------------- state file and wait */

int write_state(int state) {
    CHECK_AS(state_lowest <= state && state <= state_highest, "0 <= state <= 11");
    char text[out_buffer::int_room];
    const std::size_t n = out_buffer::format_int(text, state);
    bool opened = false;
    const int error = write_state_file(sta_file(), sta_aside_file(), text, n, &opened);
    STOP_IF_REFUSED(error, sta_file());
    CHECK_AS(opened, "fp != NULL");
    STOP_UNLESS_WRITTEN(error, sta_file());
    return 0;
}

/*
** The state file in one read. The selector rewrites it in place whenever it likes, and a second
** read would join the start of the old content to the rest of the new one ("9" and then "11"
** read as "91"), a state neither side wrote, logged as invalid. One read sees the old content,
** the new one or the empty file in between, and each costs no more than a wait. A state file
** holds a few characters; nothing beyond the first state_read_limit is read.
*/
static constexpr std::size_t state_read_limit = 4096;

static bool load_state_text(text_reader &in) {
    descriptor fd;
    const int error = open_exchange(sta_file(), O_RDONLY, fd);
    in.text.clear();
    in.pos = 0;
    STOP_IF_REFUSED(error, sta_file());
    if (error != 0)
        return false;
    char chunk[state_read_limit];
    ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got > 0)
        in.text.assign(chunk, static_cast<std::size_t>(got));
    return true;
}

/*
** -1 when there is no number. A number too large for an int comes back as INT_MAX (or INT_MIN),
** which is logged and waited on like any other value outside 0 to 11.
*/
int read_state() {
    text_reader in;
    if (!load_state_text(in))
        return state_unreadable;
    int state = state_unreadable;
    scan_status status = scan_int(in, state);
    if (status != SCAN_OK && status != SCAN_RANGE)
        return state_unreadable;
    if (state < state_lowest || state > state_highest)
        LOG_ERROR("invalid state read");
    return state;
}

/*
** The count of milliseconds is capped one below 2^32 - 1: it must never wrap around, and the
** all-ones count means "forever" to some sleep interfaces.
*/
std::uint32_t wait_milliseconds(double sec) {
    CHECK(sec > 0);
    double count = std::floor(sec * 1000.0);
    std::uint32_t msec = count >= 4294967294.0 ? 4294967294u : static_cast<std::uint32_t>(count);
    CHECK(msec >= 10);
    return msec;
}

/* At most the interval: the wait ends as soon as the selector has written the state file. */
int wait(double sec) {
    const std::uint32_t msec = wait_milliseconds(sec);
    watch_wait(std::chrono::milliseconds(msec));
    return 0;
}

/* ---------------------------------------------------------------- free-identity stack */

/*
** A popped node is kept for the next push instead of going back to the heap. Every generation
** pushes and pops one node per replaced individual, between the releases of their strings, and
** those small heap calls made the allocator sort its freed blocks over and over, a large share
** of a generation at the larger sizes. The kept nodes are released with the stack's own in
** clear_free_ids, so none outlives the population.
*/
static free_id_node *spare_nodes;

int push_free_id(free_id_stack *stack, int identity) {
    free_id_node *node = spare_nodes;
    if (node != nullptr)
        spare_nodes = node->next;
    else
        node = static_cast<free_id_node *>(allocate_bytes(sizeof(free_id_node)));
    if (node == nullptr)
        return 1;
    node->identity = identity;
    node->next = stack->top;
    stack->top = node;
    ++stack->count;
    return 0;
}

int pop_free_id(free_id_stack *stack) {
    if (stack->count == 0)
        return -1;
    free_id_node *node = stack->top;
    int identity = node->identity;
    stack->top = node->next;
    node->next = spare_nodes;
    spare_nodes = node;
    --stack->count;
    return identity;
}

int clear_free_ids(free_id_stack *stack) {
    while (pop_free_id(stack) != -1) {
    }
    while (spare_nodes != nullptr) {
        free_id_node *node = spare_nodes;
        spare_nodes = node->next;
        release_bytes(node);
    }
    return 0;
}

/* ---------------------------------------------------------------- removal and clearing */

/*
** Removing the highest identity lowers last_identity instead of stacking it, so the number
** comes back as the next fresh one. When the stack cannot take the identity, the identity is
** lost for good, but the individual is still released and no longer counted: nothing could
** reach it again.
*/
int remove_individual(int identity) {
    individual *ind = get_individual(identity);
    if (ind == nullptr)
        return 1;
    population.slots[identity] = nullptr;
    int status = 0;
    if (identity == population.last_identity) {
        --population.last_identity;
    } else if (push_free_id(&population.free_ids, identity) != 0) {
        LOG_ERROR("Pushing a free identity to stack failed.");
        status = 1;
    }
    --population.size;
    free_individual(ind);
    return status;
}

int clear_population() {
    if (population.slots == nullptr)
        return 0;
    for (int id = get_first(); id != -1; id = get_next(id))
        remove_individual(id);
    clear_free_ids(&population.free_ids);
    release_bytes(population.slots);
    population.slots = nullptr;
    population.size = 0;
    population.last_identity = -1;
    return 0;
}

/* ---------------------------------------------------------------- common parameters */

static int alpha_value, mu_value, lambda_value, dimension_value;

int alpha() { return alpha_value; }
int mu() { return mu_value; }
int lambda() { return lambda_value; }
int dimension() { return dimension_value; }

void reset_common_parameters() { alpha_value = mu_value = lambda_value = dimension_value = 0; }

/*
** A value that is missing or not a number leaves its parameter as the previous read left it,
** so only the first read of a run is sure to stop at the positivity check.
*/
int read_common_parameters() {
    text_reader in;
    CHECK_AS(load_exchange_text(cfg_file(), in), "fp != NULL");
    EXPECT_KEYWORD(in, "alpha");
    READ_INT_VALUE(in, alpha_value, "alpha");
    CHECK_AS(alpha_value > 0, "alpha > 0");
    EXPECT_KEYWORD(in, "mu");
    READ_INT_VALUE(in, mu_value, "mu");
    CHECK_AS(mu_value > 0, "mu > 0");
    EXPECT_KEYWORD(in, "lambda");
    READ_INT_VALUE(in, lambda_value, "lambda");
    CHECK_AS(lambda_value > 0, "lambda > 0");
    EXPECT_KEYWORD(in, "dim");
    scan_status result = READ_INT_VALUE(in, dimension_value, "dimension");
    CHECK_AS(result != SCAN_EOF, "result != EOF");
    CHECK_AS(dimension_value > 0, "dimension > 0");
    return 0;
}

/* ---------------------------------------------------------------- var and ini checks */

static int check_first_number_zero(const char *path) {
    text_reader in;
    CHECK_AS(load_exchange_text(path, in), "fp != NULL");
    int value = 1;
    if (scan_int(in, value) != SCAN_OK)
        return 1;
    return value != 0;
}

int check_var() { return check_first_number_zero(var_file()); }

int check_ini() { return check_first_number_zero(ini_file()); }

int compare_ids(const int *first, const int *second) {
    if (*first == *second)
        return 0;
    return *first > *second ? 1 : -1;
}
