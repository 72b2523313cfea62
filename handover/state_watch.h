/*
** The wait for the peer's turn, shared by the variator and the selector. A wait ends as soon as
** the state file has been written whole (closed after writing, or renamed into place), and
** after its time limit at the latest. Where that cannot be had (no inotify on this system, or
** its limit of instances or watches reached), and when VARIATOR_WAIT=sleep asks for it, a wait
** is a plain sleep of its whole limit; the fall-back is said once on standard error.
*/
#pragma once

#include <chrono>
#include <string>

/*
** Starts watching prefix + state_suffix for the rest of the process, or until the next start.
** Call it before the first read of the state file: a write that lands between a read and the
** wait after it then ends that wait at once. program names the process in the fall-back note.
*/
void watch_start(const char *program, const std::string &prefix, const char *state_suffix);

/* Stops watching; waits are plain sleeps until the next start. */
void watch_stop();

/*
** While on, a wait also ends when any file of the prefix is written whole, so that a turn whose
** input is not ready is tried again when it may have become ready.
*/
void watch_exchange_files(bool on);

/*
** Waits at most limit. 1 when a change ended it, 0 when the time ran out (or it slept), or a
** caught signal ended it early: the caller reads the state again, as after any wait.
*/
int watch_wait(std::chrono::nanoseconds limit);

/* true while waits end on changes, false while they are plain sleeps. */
bool watch_active();
