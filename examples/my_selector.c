/*
** A selector of one's own in C, with nothing but the C library and POSIX: the global SEMO's
** archive (every individual that nothing seen dominates, one per objective vector) and parents
** drawn uniformly from it. It keeps the whole contract with the variator, as
** `variator-runs check-selector -- build/examples/my_selector` checks:
**
**   my_selector <parameter file> <exchange file prefix> <poll seconds>
**
** The parameter file holds keyword and value pairs in any order, each at most once, with '#'
** comments: length (required), seed, maxgen, stop_on_front, reset_after, resets, timeout and
** trace, as the run tools write them. The turns, in the state file <prefix>sta:
**
**   1  the variator wrote the initial population (ini): archive it, choose, write 2
**   3  the variator wrote the offspring (var): take them, empty var, choose, write 2
**      (or 7 to stop at maxgen or on the whole front, 8 to reset at reset_after)
**   9  the variator reset: write 11, and the variator starts again with 0 and 1
**   5  the variator has ended: exit 0
**
** Before every 2, 7 and 8 the sel and arc files are complete; the state file changes last.
** Exit status 0 at the end, 1 for bad parameters or files, 2 when the variator seems gone.
*/
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    long id;
    double f1, f2;
} individual;

typedef struct {
    individual *at;
    size_t size, room;
} population;

static struct {
    long length, maxgen, stop_on_front, reset_after, resets, alpha, mu, lambda;
    double timeout;
    unsigned long long seed;
    char trace[4096];
} par = {0, 0, 0, 0, 0, 0, 0, 0, 600, 1, "selector_trace.csv"};

static char prefix[4096];
static population archive;
static unsigned long long rng_state;
static struct timespec started;

/* A message with every byte outside printable ASCII shown as '?', so that no file name or
** word read can send escapes to the terminal. */
static const char *printable(const char *text) {
    static char shown[8192];
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < sizeof shown; ++i)
        shown[i] = text[i] >= 0x20 && text[i] < 0x7f ? text[i] : '?';
    shown[i] = '\0';
    return shown;
}

/* Every failure ends the program here: the message, then the status. */
static void die(int status, const char *format, ...) {
    char message[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, "my_selector: %s\n", printable(message));
    exit(status);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static const char *path_of(const char *suffix) {
    static char path[4200];
    snprintf(path, sizeof path, "%s%s", prefix, suffix);
    return path;
}

/* The whole file as one string; NULL when it cannot be read. A NUL byte in it is a fault. */
static char *read_text(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return NULL;
    size_t size = 0, room = 4096;
    char *text = malloc(room);
    size_t got;
    while (text != NULL && (got = fread(text + size, 1, room - size - 1, f)) > 0) {
        size += got;
        if (size + 1 == room) {
            char *bigger = realloc(text, room *= 2);
            if (bigger == NULL)
                free(text);
            text = bigger;
        }
    }
    fclose(f);
    if (text == NULL)
        die(1, "out of memory reading %s", path);
    text[size] = '\0';
    if (strlen(text) != size)
        die(1, "%s holds a NUL byte", path);
    return text;
}

/* Written whole and closed, so the peer never sees half a file once the state moves on. */
static void write_text(const char *path, const char *text) {
    FILE *f = fopen(path, "wb");
    if (f == NULL || fputs(text, f) == EOF || fclose(f) != 0)
        die(1, "cannot write %s", path);
}

static void write_state(int state) {
    char text[16];
    snprintf(text, sizeof text, "%d", state);
    write_text(path_of("sta"), text);
}

/* The state number, or -1 when the file holds none. */
static int read_state(void) {
    char *text = read_text(path_of("sta"));
    char *end;
    long state = text != NULL ? strtol(text, &end, 10) : -1;
    if (text == NULL || end == text || state < -1 || state > 99)
        state = -1;
    free(text);
    return (int)state;
}

/* The next white-space separated word of *text, cut out in place; NULL at the end. */
static char *next_word(char **text) {
    char *word = *text + strspn(*text, " \t\r\n\v\f");
    if (*word == '\0')
        return NULL;
    char *end = word + strcspn(word, " \t\r\n\v\f");
    *text = *end != '\0' ? end + 1 : end;
    *end = '\0';
    return word;
}

/* A whole word that is a whole number from 0 to high; 1 when it is not. */
static int whole(const char *word, long high, long *value) {
    char *end;
    errno = 0;
    *value = strtol(word, &end, 10);
    return word[0] < '0' || word[0] > '9' || *end != '\0' || errno != 0 || *value > high;
}

static int real(const char *word, double *value) {
    char *end;
    errno = 0;
    *value = strtod(word, &end);
    return end == word || *end != '\0' || errno != 0 || !isfinite(*value);
}

static void read_parameters(const char *path) {
    static const char *keywords[] = {"length",      "seed",   "maxgen",  "stop_on_front",
                                     "reset_after", "resets", "timeout", "trace"};
    long *values[] = {&par.length,      NULL,       &par.maxgen, &par.stop_on_front,
                      &par.reset_after, &par.resets};
    int seen[8] = {0};
    char *text = read_text(path), *rest = text, *key, *value;
    if (text == NULL)
        die(1, "cannot open %s for reading", path);
    /* A '#' starts a comment that runs to the end of its line. */
    for (char *c = text; (c = strchr(c, '#')) != NULL;)
        while (*c != '\0' && *c != '\n')
            *c++ = ' ';
    while ((key = next_word(&rest)) != NULL) {
        int k = 0;
        while (k < 8 && strcmp(key, keywords[k]) != 0)
            ++k;
        if (k == 8)
            die(1, "%s: unknown keyword (%zu bytes)", path, strlen(key));
        if (seen[k]++)
            die(1, "%s: keyword %s given twice", path, key);
        if ((value = next_word(&rest)) == NULL)
            die(1, "%s: keyword %s has no value", path, key);
        long number;
        if (k == 1) {
            char *end;
            errno = 0;
            par.seed = strtoull(value, &end, 10);
            if (*end != '\0' || errno != 0 || value[0] < '0' || value[0] > '9')
                die(1, "%s: seed needs a whole number", path);
        } else if (k == 6) {
            if (real(value, &par.timeout) || par.timeout <= 0)
                die(1, "%s: timeout needs a number of seconds above 0", path);
        } else if (k == 7) {
            if (strlen(value) >= sizeof par.trace)
                die(1, "%s: the trace file's name is too long", path);
            strcpy(par.trace, value);
        } else if (whole(value, k == 3 ? 1 : 1000000000, &number)) {
            die(1, "%s: keyword %s needs a whole number", path, key);
        } else {
            *values[k] = number;
        }
    }
    free(text);
    if (par.length < 1)
        die(1, "%s: length, 1 or more, is required", path);
}

static void read_cfg(void) {
    static const char *keywords[] = {"alpha", "mu", "lambda", "dim"};
    long *values[] = {&par.alpha, &par.mu, &par.lambda, NULL};
    char *text = read_text(path_of("cfg")), *rest = text, *word;
    if (text == NULL)
        die(1, "cannot open %s for reading", path_of("cfg"));
    for (int k = 0; k < 4; ++k) {
        long number;
        if ((word = next_word(&rest)) == NULL || strcmp(word, keywords[k]) != 0)
            die(1, "%s: expected keyword %s", path_of("cfg"), keywords[k]);
        if ((word = next_word(&rest)) == NULL || whole(word, 1000000000, &number) || number < 1)
            die(1, "%s: %s needs a whole number of 1 or more", path_of("cfg"), keywords[k]);
        if (k == 3 && number != 2)
            die(1, "%s: dim is %ld, but this selector handles two objectives", path_of("cfg"),
                number);
        if (k < 3)
            *values[k] = number;
    }
    free(text);
}

static void add(population *p, individual x) {
    if (p->size == p->room) {
        p->room = p->room ? 2 * p->room : 64;
        individual *bigger = realloc(p->at, p->room * sizeof *bigger);
        if (bigger == NULL)
            die(1, "out of memory");
        p->at = bigger;
    }
    p->at[p->size++] = x;
}

static int holds(const population *p, long id) {
    for (size_t i = 0; i < p->size; ++i)
        if (p->at[i].id == id)
            return 1;
    return 0;
}

/* A population file of exactly count individuals: "3 count", the records, "END". */
static void read_population(const char *suffix, long count, population *into) {
    const char *path = path_of(suffix);
    char *text = read_text(path), *rest = text, *word;
    long head;
    if (text == NULL)
        die(1, "cannot open %s for reading", path);
    if ((word = next_word(&rest)) == NULL || whole(word, 3000000000L, &head) || head != 3 * count)
        die(1, "%s: the head is not %ld for %ld individuals", path, 3 * count, count);
    into->size = 0;
    for (long i = 0; i < count; ++i) {
        individual x;
        char *id = next_word(&rest), *f1 = next_word(&rest), *f2 = next_word(&rest);
        if (f2 == NULL || whole(id, 2147483647L, &x.id) || real(f1, &x.f1) || real(f2, &x.f2))
            die(1, "%s: record %ld is not an identity and two objective values", path, i + 1);
        if (holds(into, x.id) || holds(&archive, x.id))
            die(1, "%s: identity %ld names two individuals at once", path, x.id);
        add(into, x);
    }
    if ((word = next_word(&rest)) == NULL || strcmp(word, "END") != 0)
        die(1, "%s: no END after %ld records", path, count);
    free(text);
}

static int dominates(const individual *a, const individual *b) {
    return a->f1 <= b->f1 && a->f2 <= b->f2 && (a->f1 < b->f1 || a->f2 < b->f2);
}

/* The new archive: of the archive and the newcomers, in this order, every individual that
** nothing among them dominates, the first of each objective vector. */
static void keep_nondominated(population *newcomers) {
    population pool = {0}, kept = {0};
    for (size_t i = 0; i < archive.size; ++i)
        add(&pool, archive.at[i]);
    for (size_t i = 0; i < newcomers->size; ++i)
        add(&pool, newcomers->at[i]);
    for (size_t i = 0; i < pool.size; ++i) {
        int keep = 1;
        for (size_t j = 0; j < pool.size && keep; ++j)
            keep = !dominates(&pool.at[j], &pool.at[i]);
        for (size_t j = 0; j < kept.size && keep; ++j)
            keep = kept.at[j].f1 != pool.at[i].f1 || kept.at[j].f2 != pool.at[i].f2;
        if (keep)
            add(&kept, pool.at[i]);
    }
    free(pool.at);
    free(archive.at);
    archive = kept;
}

/* xorshift64*: enough for drawing parents; seeded from the parameter file. */
static size_t draw(size_t below) {
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return (size_t)((rng_state * 2685821657736338717ULL) >> 11) % below;
}

/* An identity file: the count, the identities, END. */
static void write_identities(const char *suffix, const long *ids, size_t count) {
    size_t room = 32 + 12 * count;
    char *text = malloc(room);
    if (text == NULL)
        die(1, "out of memory");
    size_t at = (size_t)snprintf(text, room, "%zu\n", count);
    for (size_t i = 0; i < count; ++i)
        at += (size_t)snprintf(text + at, room - at, "%ld\n", ids[i]);
    snprintf(text + at, room - at, "END");
    write_text(path_of(suffix), text);
    free(text);
}

static void write_selection(void) {
    long *ids = malloc((archive.size + (size_t)par.mu) * sizeof *ids);
    if (ids == NULL)
        die(1, "out of memory");
    for (long i = 0; i < par.mu; ++i)
        ids[i] = archive.at[draw(archive.size)].id;
    write_identities("sel", ids, (size_t)par.mu);
    for (size_t i = 0; i < archive.size; ++i)
        ids[i] = archive.at[i].id;
    write_identities("arc", ids, archive.size);
    free(ids);
}

static int front_points(void) {
    int points = 0;
    for (size_t i = 0; i < archive.size; ++i)
        points += archive.at[i].f1 + archive.at[i].f2 == (double)par.length;
    return points;
}

/* Hypervolume from (length + 1, length + 1) of the archive, which holds no dominated vector:
** in ascending f1, each adds its slab down to the f2 of the one before. */
static double hypervolume(void) {
    double reference = (double)par.length + 1, volume = 0, above = reference;
    population sorted = {0};
    for (size_t i = 0; i < archive.size; ++i) {
        size_t j = sorted.size;
        add(&sorted, archive.at[i]);
        for (; j > 0 && sorted.at[j - 1].f1 > sorted.at[j].f1; --j) {
            individual t = sorted.at[j - 1];
            sorted.at[j - 1] = sorted.at[j];
            sorted.at[j] = t;
        }
    }
    for (size_t i = 0; i < sorted.size; ++i) {
        if (sorted.at[i].f1 < reference && sorted.at[i].f2 < above) {
            volume += (reference - sorted.at[i].f1) * (above - sorted.at[i].f2);
            above = sorted.at[i].f2;
        }
    }
    free(sorted.at);
    return volume;
}

static void trace(int run, long generation) {
    FILE *f = fopen(par.trace, generation == 1 && run == 1 ? "w" : "a");
    if (f == NULL)
        die(1, "cannot write %s", par.trace);
    if (generation == 1 && run == 1)
        fputs("run,generation,archive_size,front_points,hypervolume,elapsed_s\n", f);
    fprintf(f, "%d,%ld,%zu,%d,%.10g,%.3f\n", run, generation, archive.size, front_points(),
            hypervolume(), now() - (double)started.tv_sec - started.tv_nsec / 1e9);
    if (fclose(f) != 0)
        die(1, "cannot write %s", par.trace);
}

/* Chooses for the generation and hands the turn back: 7 at maxgen or on the whole front, 8 at
** reset_after while resets remain, 2 otherwise. */
static int hand_over(int run, long generation, long *resets_done) {
    write_selection();
    trace(run, generation);
    if ((par.maxgen > 0 && generation >= par.maxgen) ||
        (par.stop_on_front && front_points() == par.length + 1))
        return 7;
    if (par.reset_after > 0 && generation >= par.reset_after && *resets_done < par.resets) {
        ++*resets_done;
        return 8;
    }
    return 2;
}

static void take_lock(void) {
    int fd = open(path_of("selector.lock"), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        die(1, "cannot open %s", path_of("selector.lock"));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        die(1, "another selector runs on the prefix %s: nothing was changed", prefix);
    /* The descriptor stays open: the lock lasts as long as the process. */
}

int main(int argc, char **argv) {
    double poll;
    if (argc != 4)
        die(1, "usage: my_selector <parameter file> <exchange file prefix> <poll seconds>");
    if (real(argv[3], &poll) || poll < 0.001 || poll > 3600)
        die(1, "poll seconds must be a number from 0.001 to 3600");
    if (strlen(argv[2]) + 32 > sizeof prefix)
        die(1, "the prefix is too long");
    strcpy(prefix, argv[2]);
    read_parameters(argv[1]);
    take_lock();
    read_cfg();
    clock_gettime(CLOCK_MONOTONIC, &started);
    rng_state = par.seed * 0x9E3779B97F4A7C15ULL + 1;

    /* generation 0: waiting for an initial population; 1: the ini taken (a new variator may
    ** still start over); more: offspring taken. */
    long generation = 0, resets_done = 0;
    int run = 1, last = -2, wrote = -2;
    double changed = now();
    struct timespec pause = {(time_t)poll, (long)((poll - (time_t)poll) * 1e9)};
    for (;;) {
        int state = read_state();
        if (state != last) {
            last = state;
            changed = now();
        }
        int next = -1;
        population offspring = {0};
        if (state == 1 && generation <= 1) {
            read_cfg();
            free(archive.at);
            archive = (population){0};
            read_population("ini", par.alpha, &offspring);
            keep_nondominated(&offspring);
            generation = 1;
            next = hand_over(run, generation, &resets_done);
        } else if (state == 3 && generation >= 1) {
            read_population("var", par.lambda, &offspring);
            write_text(path_of("var"), "0");
            keep_nondominated(&offspring);
            next = hand_over(run, ++generation, &resets_done);
        } else if ((state == 0 || state == 1) && generation >= 2) {
            die(1,
                "the state file went to %d in generation %ld of run %d: a new variator has "
                "started, and the individuals of this run are gone",
                state, generation + 1, run);
        } else if (state == 0) {
            generation = 0;
        } else if (state == 9 && wrote == 8) {
            next = 11;
            generation = 0;
            ++run;
        } else if (state == 5 && generation >= 1) {
            printf("my_selector: run %d ended after %ld generations with %zu archived\n", run,
                   generation, archive.size);
            return 0;
        }
        free(offspring.at);
        if (next >= 0) {
            write_state(next);
            wrote = last = next;
            changed = now();
            continue;
        }
        if (now() - changed > par.timeout)
            die(2, "the state file %s has held %d for more than %g s: the variator seems gone",
                path_of("sta"), state, par.timeout);
        nanosleep(&pause, NULL);
    }
}
