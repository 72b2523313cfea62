/*
** The numbers a selector and its users rely on beyond the states: the range of its polling
** interval, how long it waits on an unchanged state file, and how much of a word its messages
** show. The reference selector and the Python one read them from here and its twin.
*/
#pragma once

/* Below a millisecond a selector would only spin; above an hour the interval is a typo. */
inline constexpr double poll_seconds_lowest = 0.001;
inline constexpr double poll_seconds_highest = 3600;

/* Seconds without a change of the state file after which the variator is taken for gone. */
inline constexpr double timeout_seconds_default = 600;

/*
** A message shows at most this many bytes of a word read from a file or the command line, so
** that a megabyte word makes a line, not a screenful; the message then says the word's length.
*/
inline constexpr int message_word_limit = 64;
