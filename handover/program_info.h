/*
** The two options that every program of the package answers when it is the only argument:
** "--help" prints the program's help text and "--version" its name and the package's version,
** both on the standard output, and the program then ends with status 0. Only these exact words
** alone count, so every other command line still goes to the program's own checks unchanged
** (the variator's wrong-argument message among them).
*/
#pragma once

/* The package's version, as the build defines it once for every program. */
const char *package_version();

/*
** Answers --help or --version alone: 0 once the text is printed, -1 when the command line is
** anything else, and 1 when the text could not be written whole.
*/
int answer_program_info(int argc, char **argv, const char *name, const char *help);
