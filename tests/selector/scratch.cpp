/*
 * Makes a uniquely named directory under the system's temporary path, reads and writes files in it
 * by name, and removes the whole tree on destruction. Failing to make the directory or write a
 * file throws, which ends the test at that point.
 */
#include "scratch.h"

#include "text.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace selector;

scratch_dir::scratch_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "selector-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the pattern must be writable and afterwards holds
    // the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch directory");
    dir = pattern;
}

scratch_dir::~scratch_dir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void scratch_dir::put(const std::string &name, const std::string &content) const {
    if (write_file(file(name), content) != 0)
        throw std::runtime_error("cannot write " + file(name));
}

// A missing file reads as empty, which is what the tests compare against.
std::string scratch_dir::get(const std::string &name) const {
    std::string content;
    if (read_file(file(name), content) != 0)
        return "";
    return content;
}
