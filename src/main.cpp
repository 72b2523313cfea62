/*
 * Offers the command line to the program-information answer first and runs the variator's driver
 * only when that declines; the result of whichever ran last becomes the exit status.
 */
#include "program_info.h"
#include "variator.h"

static const char help[] =
    "usage: variator <local parameter file> <exchange file prefix> <poll seconds>\n"
    "       variator --help | --version\n"
    "\n"
    "The variator of a two-process evolutionary multi-objective optimiser: it creates and\n"
    "varies bit strings with two objectives, both minimised, and takes turns with a selector\n"
    "through the exchange files, the prefix followed by cfg, ini, var, sel, arc and sta. The\n"
    "cfg file must be in place before it starts. The local parameter file holds seed, length,\n"
    "maxgen, outputfile, mutation_type, recombination_type, mutation_probability,\n"
    "recombination_probability and bit_turn_probability, in this order. Failures are appended\n"
    "to vadrun_error.log in the working directory.\n"
    "\n"
    "Exit status: 0 at a normal end, 1 for a wrong argument count or a failed step, 3 for a\n"
    "failed precondition check. See variator(1).\n";

int main(int argc, char **argv) {
    // Asked before the driver, which accepts only argc 4: a lone --help makes argc 2 and would end
    // there with status 1.
    int answered = answer_program_info(argc, argv, "variator", help);
    // A negative value means nothing was answered; 0 is already a final exit status, so the test
    // is not for nonzero.
    return answered >= 0 ? answered : variator_main(argc, argv);
}
