// The files shared with the variator: the state file, the population files it
// writes (ini, var) and the identity files the selector writes (sel, arc).
#pragma once

#include "individual.h"

#include <string>
#include <vector>

namespace selector {

// The exchange files are opened as what they must be (exchange_file.h): a symbolic link, a
// FIFO or a device at the name is refused, never followed nor waited on. Both write in place.
int read_exchange(const std::string &path, std::string &content);
int write_exchange(const std::string &path, const std::string &content);

// What read_state gives for a name that holds no regular file; the reason is in last_error().
enum { state_refused = -2 };

// The state as the first integer of the file, or state_unreadable while the file is
// missing, empty or being rewritten.
int read_state(const std::string &path);
// A state of another length than the file holds goes through path + ".selector", renamed.
int write_state(const std::string &path, int state);

// A population file of exactly count (at least 0) individuals with two objectives each:
// "T", then count lines "id f1 f2", then "END", where T = 3 * count.
int read_population(const std::string &path, int count, population &out);

// A count, the identities, and "END": the layout of the sel and arc files.
int write_identities(const std::string &path, const std::vector<int> &ids);
std::vector<int> identities_of(const population &set);

// Marks a population file as taken, so that the variator may write the next one.
int mark_taken(const std::string &path);

} // namespace selector
