/*
** A full disk without a device: a memory file system of 64 KB mounted in a mount namespace of
** this process's own, so that nothing outside the test sees it (the programs the test starts
** inherit it). It holds the given files and is filled to the last page, so each of them can be
** rewritten with as many pages as it holds now, and no more: an empty one takes no byte. A file
** of it can be mounted over a regular file elsewhere (a bind mount), so that a program meets a
** full disk at an ordinary name, with no symbolic link on the way. Unmounted when it goes.
*/
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace test_util {

/*
** Why no memory file system can be mounted in a mount namespace of this process's own, or ""
** when one can (the process is then in that namespace). Only root may mount; and where "/" is
** no mount point (a chroot) it cannot be made private, so a mount would show outside.
*/
std::string private_mount_unavailable();

class FilledFileSystem {
  public:
    FilledFileSystem(const TempDir &dir,
                     const std::vector<std::pair<std::string, std::string>> &files);
    ~FilledFileSystem();
    FilledFileSystem(const FilledFileSystem &) = delete;
    FilledFileSystem &operator=(const FilledFileSystem &) = delete;

    /* Mounts its file name over the regular file at path (made empty when missing). */
    void bind(const std::string &name, const std::string &path);

  private:
    std::string mount_point_;
    std::vector<std::string> bound_;
    bool mounted_ = false;
};

} // namespace test_util

#define SKIP_UNLESS_PRIVATE_MOUNT()                                                                \
    if (const std::string why = test_util::private_mount_unavailable(); !why.empty())              \
    GTEST_SKIP() << why
