/*
 * Brings the variator's modules back to their starting state through their own reset functions,
 * then forms the file names.
 */
#include "modules.h"

#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

namespace test_util {

void reset_modules(const std::string &local_file, const std::string &prefix) {
    clear_population();
    reset_common_parameters();
    reset_local_parameters();
    form_file_names(local_file.c_str(), prefix.c_str());
}

} // namespace test_util
