/*
 * Makes a small memory file system, fills it up and mounts its files over ordinary paths.
 * private_mount_unavailable() tries the namespace steps and tells why they fail; the constructor
 * repeats them, mounts, writes the given files and then the filler. bind() relies on that mount,
 * and the destructor undoes the mounts in reverse layers.
 */
#include "filled_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace test_util {

std::string private_mount_unavailable() {
    if (geteuid() != 0)
        return "mounting a small file system in a private mount namespace needs root";
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace of its own: unshare(CLONE_NEWNS): ") +
               std::strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Kept at once, because it is used twice and building the strings may change errno.
        const int error = errno;
        return std::string("the mount namespace cannot be made private: "
                           "mount(/, MS_REC | MS_PRIVATE): ") +
               std::strerror(error) +
               (error == EINVAL ? " (/ is no mount point here, as in a chroot)" : "");
    }
    return "";
}

FilledFileSystem::FilledFileSystem(const TempDir &dir,
                                   const std::vector<std::pair<std::string, std::string>> &files)
    : mount_point_(dir.file("full")) {
    fs::create_directory(mount_point_);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0)
        throw std::runtime_error("cannot mount a file system in a namespace of its own");
    mounted_ = true;
    // The files come before the filler, while there is still room for them.
    for (const auto &[name, content] : files)
        write_file(mount_point_ + "/" + name, content);
    std::FILE *fill = std::fopen((mount_point_ + "/fill").c_str(), "w");
    if (fill == nullptr)
        throw std::runtime_error("cannot create the filler");
    const std::string page(4096, 'x');
    // fwrite() may only buffer the page; the flush makes a full file system show up as a failure,
    // which ends the loop.
    while (std::fwrite(page.data(), 1, page.size(), fill) == page.size() &&
           std::fflush(fill) == 0) {
    }
    std::fclose(fill);
}

void FilledFileSystem::bind(const std::string &name, const std::string &path) {
    // A bind mount needs an existing target.
    if (!fs::exists(path))
        write_file(path, "");
    if (mount((mount_point_ + "/" + name).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("cannot mount " + name + " over " + path);
    // Noted only after the mount succeeded, so the destructor detaches nothing else.
    bound_.push_back(path);
}

FilledFileSystem::~FilledFileSystem() {
    // The bound files go before the file system they belong to. MNT_DETACH lets a mount go even
    // while it is in use.
    for (const std::string &path : bound_)
        umount2(path.c_str(), MNT_DETACH);
    if (mounted_)
        umount2(mount_point_.c_str(), MNT_DETACH);
}

} // namespace test_util
