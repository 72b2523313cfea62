/*
** The variator's generic internals: the state file and the polling wait, removal from the
** global population and the free-identity stack, the common parameters, the var file check,
** the state error stop, precondition checks, and the small helpers every unit reads files and
** obtains memory with.
*/
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

/*
** Precondition checks stay active in every build. A failed check reports its condition text,
** the source file and the line on standard error and ends the process with status 3.
*/
[[noreturn]] void precondition_failed(const char *condition, const char *unit, int line);

#define CHECK_AS(cond, text)                                                                       \
    ((cond) ? (void)0 : precondition_failed((text), __FILE_NAME__, __LINE__))
#define CHECK(cond) CHECK_AS(cond, #cond)

/* Prints and logs "error in state %d \n" and exits with status 1. */
[[noreturn]] void state_error(int state, int line);

/* State file and polling wait. */
int write_state(int state);
int read_state();
int wait(double sec);
/* The sleep of one wait: stops at "sec > 0" or "msec >= 10" when it is too short. */
std::uint32_t wait_milliseconds(double sec);

/* The free-identity stack: one heap node per identity, last in first out. */
struct free_id_node {
    int identity;
    free_id_node *next;
};
struct free_id_stack {
    free_id_node *top;
    int count;
};
int push_free_id(free_id_stack *stack, int identity);
int pop_free_id(free_id_stack *stack);
int clear_free_ids(free_id_stack *stack);

/* Removal and clearing of the global population (the rest of the store is in variator.h). */
int remove_individual(int identity);
int clear_population();

/* Common parameters, read from the cfg file at every initialisation; 0 until the first read. */
int read_common_parameters();
int alpha();
int mu();
int lambda();
int dimension();
void reset_common_parameters();

/* 1 while the var (ini) file's first number is not 0 or cannot be read, else 0. */
int check_var();
int check_ini();

/* Ascending order of identities, by reference. */
int compare_ids(const int *first, const int *second);

/*
** Every allocation the variator makes of its own (individuals, bit arrays, the identity table,
** identity arrays, stack nodes) goes through allocate_bytes, so that a test build can make a
** chosen one fail. The shipped definitions are plain malloc and free.
*/
void *allocate_bytes(std::size_t bytes);
void release_bytes(void *block);

struct block_releaser {
    void operator()(void *block) const { release_bytes(block); }
};
template <class T> using owned_array = std::unique_ptr<T[], block_releaser>;

/* none when the memory cannot be had. */
template <class T> owned_array<T> allocate_array(std::size_t count) {
    return owned_array<T>(static_cast<T *>(allocate_bytes(count * sizeof(T))));
}

struct file_closer {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

/*
** Closes a file that was written and tells whether all of it reached the file: stdio holds
** small writes until the close, so a full disk often shows up nowhere else. write_error is
** the error number of a write that failed before (0 for none); the result is the first error
** number met, 0 when everything was written.
*/
int close_written(file_ptr &fp, int write_error);

/*
** An exchange file opened for rewriting in place (see exchange_file.h): stops at "fp != NULL"
** when it cannot be opened, and at "<path> is a regular file" when its name holds a symbolic
** link, a FIFO or a device. Written through stdio, then finished by close_rewritten.
*/
file_ptr open_rewritten(const char *path, const char *unit, int line);
#define OPEN_REWRITTEN(path) open_rewritten((path), __FILE_NAME__, __LINE__)

/* Cuts the file to what was written and closes it; 0, or the first error number met. */
int close_rewritten(file_ptr &fp, int write_error);

/* Stops at "<path> is a regular file" when error is exchange_refused. */
void stop_if_refused(int error, const char *path, const char *unit, int line);
#define STOP_IF_REFUSED(error, path) stop_if_refused((error), (path), __FILE_NAME__, __LINE__)

/*
** Files the protocol cannot go on without (the state file, the emptied exchange files, the
** error log): one that was not written whole (error is not 0) stops the program as a failed
** check does, with "<path> written (<reason>)" as the condition text.
*/
void stop_unless_written(int error, const char *path, const char *unit, int line);
#define STOP_UNLESS_WRITTEN(error, path)                                                           \
    stop_unless_written((error), (path), __FILE_NAME__, __LINE__)

/*
** Output is formatted into a buffer and handed to the C library in large pieces: the files
** can hold millions of numbers, and one formatted call per number would cost more than the
** rest of a generation. The pieces are of a megabyte, since each write costs the kernel its
** own round. Files are written one at a time, so every writer uses the same static buffer.
*/
class out_buffer {
  public:
    explicit out_buffer(std::FILE *fp) : fp_(fp) {
        CHECK_AS(!busy_, "one output file at a time");
        busy_ = true;
    }
    ~out_buffer() {
        flush();
        busy_ = false;
    }
    out_buffer(const out_buffer &) = delete;
    out_buffer &operator=(const out_buffer &) = delete;

    /* Room for n more characters. */
    char *reserve(std::size_t n) {
        if (used_ + n > sizeof data_)
            flush();
        return data_ + used_;
    }
    void commit(std::size_t n) { used_ += n; }
    void put(const char *s, std::size_t n) {
        std::memcpy(reserve(n), s, n);
        commit(n);
    }
    void put_int(int value) { commit(format_int(reserve(int_room), value)); }
    /* A piece that does not reach the file keeps the first error number for finish. */
    void flush() {
        if (used_ != 0 && std::fwrite(data_, 1, used_, fp_) != used_ && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
        used_ = 0;
    }
    /* Writes what is held and closes the file: 0 when all of it was written, else an errno. */
    int finish(file_ptr &fp) {
        flush();
        return close_written(fp, error_);
    }
    /* The same for a file opened by open_rewritten. */
    int finish_rewritten(file_ptr &fp) {
        flush();
        return close_rewritten(fp, error_);
    }

    /* Room for the text of any int (at most 11 characters) and of any long long (20). */
    static constexpr std::size_t int_room = 16;
    static constexpr std::size_t long_room = 24;

    /* "00" to "99": the text of every number from 0 to 99, two characters each. */
    static constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324"
                                          "25262728293031323334353637383940414243444546474849"
                                          "50515253545556575859606162636465666768697071727374"
                                          "75767778798081828384858687888990919293949596979899";

    /*
    ** Decimal, written from the last digit backwards, two digits a step from the table: half
    ** the divisions of one digit a step, on the path of every identity a population file holds.
    */
    static std::size_t format_int(char *out, long long value) {
        unsigned long long m = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
        std::size_t len = 0;
        if (value < 0)
            out[len++] = '-';
        std::size_t n = 1;
        for (unsigned long long x = m; x >= 10; x /= 10)
            ++n;
        char *p = out + len + n;
        for (; m >= 100; m /= 100) {
            p -= 2;
            std::memcpy(p, digit_pairs + 2 * (m % 100), 2);
        }
        if (m >= 10)
            std::memcpy(p - 2, digit_pairs + 2 * m, 2);
        else
            p[-1] = static_cast<char>('0' + m);
        return len + n;
    }

  private:
    std::FILE *fp_;
    std::size_t used_ = 0;
    int error_ = 0;
    static inline bool busy_ = false;
    static constexpr std::size_t piece_size = 1 << 20;
    static inline char data_[piece_size];
};

/*
** A text file read whole into memory and then item by item, each item skipping the white space
** before it, with the rules of the C library's "%d", "%u", "%le" and "%s" conversions, except
** that a number that does not fit its type is reported as out of range (and consumed) instead
** of silently becoming another value.
*/
struct text_reader {
    std::string text;
    std::size_t pos = 0;
};

enum scan_status {
    SCAN_OK,       /* the item was read */
    SCAN_EOF,      /* the input ended before the item */
    SCAN_MISMATCH, /* the next item is not of the kind asked for; nothing was consumed */
    SCAN_RANGE,    /* a number that does not fit its type, or a word longer than the limit */
};

/* false when the file cannot be opened for reading. */
bool load_text(const char *path, text_reader &in);
/* The same for an exchange file: stops at "<path> is a regular file" as open_rewritten does. */
bool load_exchange_text(const char *path, text_reader &in);
/* An int out of range is consumed and reads as INT_MAX or INT_MIN, with SCAN_RANGE. */
scan_status scan_int(text_reader &in, int &value);
scan_status scan_unsigned(text_reader &in, unsigned &value);
scan_status scan_double(text_reader &in, double &value);
/* Stores at most limit characters of the word; the whole word is consumed either way. */
scan_status scan_word(text_reader &in, std::string &word, std::size_t limit);

/*
** Parameter files: a keyword that must match, checked as "strcmp(str, \"keyword\") == 0",
** and numeric values. A value that is missing or not a number converts nothing and leaves the
** parameter as it was; one that does not fit its type stops the program at "<name> fits in
** int" (or "unsigned int"), so that it never turns into another value.
*/
void expect_keyword(text_reader &in, const char *keyword, const char *unit, int line);
scan_status read_int_value(text_reader &in, int &value, const char *name, const char *unit,
                           int line);
scan_status read_unsigned_value(text_reader &in, unsigned &value, const char *name,
                                const char *unit, int line);

#define EXPECT_KEYWORD(in, keyword) expect_keyword((in), (keyword), __FILE_NAME__, __LINE__)
#define READ_INT_VALUE(in, value, name)                                                            \
    read_int_value((in), (value), (name), __FILE_NAME__, __LINE__)
#define READ_UNSIGNED_VALUE(in, value, name)                                                       \
    read_unsigned_value((in), (value), (name), __FILE_NAME__, __LINE__)
