/*
** The states of the state file, by which the variator and the selector hand the turn to each
** other. Both programs include this header; the values are what the file holds and never change.
** Each state is one side's to act on, and the other side only waits while the file holds it.
*/
#pragma once

/* What a reader makes of a state file that holds no number; never written. */
inline constexpr int state_unreadable = -1;

/* The variator's: read the cfg file, make the initial population, write the ini file. */
inline constexpr int state_initialize = 0;
/* The selector's: the ini file is complete. */
inline constexpr int state_initialized = 1;
/* The variator's: the sel and arc files are complete; make the offspring, write the var file. */
inline constexpr int state_vary = 2;
/* The selector's: the var file is complete. */
inline constexpr int state_varied = 3;
/* The run is over: the variator writes its output file and ends. */
inline constexpr int state_end = 4;
/* The selector's: the variator has ended. */
inline constexpr int state_ended = 5;
/* Never written by the variator and left to the selector's own use. */
inline constexpr int state_selector_after_end = 6;
/* The variator's: stop the run, answered with state_end. */
inline constexpr int state_stop = 7;
/* The variator's: write the output file and empty the population. */
inline constexpr int state_reset = 8;
/* The selector's: the population is empty. */
inline constexpr int state_reset_done = 9;
/* Never written by the variator and left to the selector's own use. */
inline constexpr int state_selector_after_reset = 10;
/* The variator's: initialise again, adding to the population it holds. */
inline constexpr int state_restart = 11;

/* The variator writes states in this range only and logs any other state it reads. */
inline constexpr int state_lowest = state_initialize;
inline constexpr int state_highest = state_restart;
