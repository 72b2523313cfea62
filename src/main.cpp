/*
 * Hands the command line to variator_main, whose result becomes the exit status.
 */
#include "variator.h"

int main(int argc, char **argv) { return variator_main(argc, argv); }
