/*
** The variator's generic side: the driver, the exchange file names, insertion, lookup and walk
** of the global population, the population file writers, the sel and arc readers, and the
** error log.
*/
#pragma once

struct individual;

/* The whole program: checks and reads the three arguments, then takes turns until the end. */
int variator_main(int argc, char **argv);

/* The polling interval in seconds, from the third argument; stops at "poll >= 0" below 0. */
double poll_interval(const char *argument);

/*
** The local parameter file and the six exchange files. parameter_word and prefix are the first
** words of the first two arguments; each exchange file is the prefix with its suffix appended.
*/
void form_file_names(const char *parameter_word, const char *prefix);
const char *parameter_file();
const char *var_file();
const char *sel_file();
const char *cfg_file();
const char *ini_file();
const char *arc_file();
const char *sta_file();
/* Where a state of a new length is written whole before it is renamed over the state file. */
const char *sta_aside_file();

/*
** The global population, keyed by identity. add_individual takes the individual over, also
** when it fails (it then releases it); get_individual lends it.
*/
int add_individual(individual *ind);
individual *get_individual(int identity);
int get_first();
int get_next(int identity);
int get_size();

/* Population files for the selector. 0 when written, 1 when nothing was written. */
int write_ini(const int *id_array);
int write_var(const int *id_array);
void clear_sel();
void clear_arc();

/* The selector's answers. 0 on success, 1 on a logged failure. */
int read_sel(int *id_array);
int read_arc();

/* Appends one dated entry to the log file; without a log path it goes to standard error. */
extern const char error_log[];
int log_error(const char *log_file, const char *unit, int line, const char *message);

/*
** While on, an entry that repeats the last one is counted, not written; the count is written as
** one entry when another entry comes or when this is turned off.
*/
void log_repeats(bool on);

#define LOG_ERROR(message) log_error(error_log, __FILE_NAME__, __LINE__, (message))
