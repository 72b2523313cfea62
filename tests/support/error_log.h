/*
** What the program reports, read back: each entry of the error log as "unit: message",
** whatever the date and line were, so that a test compares what was logged and where; and the
** report of a failed precondition check as a pattern.
*/
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace test_util {

/* The log's name, in the working directory of the program. */
inline const std::string error_log_name = "vadrun_error.log";

/*
** "unit: message" for an entry "<date> in file <unit> at line <n>: <message>", "-: message" for
** one without a unit (a state error's), "malformed: <line>" for anything else; none for an
** empty line, such as the one that follows a state error.
*/
std::optional<std::string> log_entry(const std::string &line);

/* The log at path, one "unit: message" for each entry; none when there is no log. */
std::vector<std::string> log_entries(const std::string &path);

/* Text that a regular expression, POSIX extended or ECMAScript, matches literally. */
std::string escape_regex(const std::string &text);

/* The whole report of a failed precondition check, as the last thing on standard error. */
std::string assertion_regex(const std::string &condition, const std::string &unit);

} // namespace test_util
