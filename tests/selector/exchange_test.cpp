// The exchange files beyond the shared case tables (cases_test.cpp): missing files, the
// writers' exact output and writes that fail.

#include "error.h"
#include "exchange.h"
#include "params.h"
#include "text.h"

#include <gtest/gtest.h>

#include "filled_fs.h"
#include "test_util.h"

#include <sys/stat.h>

using namespace selector;
using test_util::TempDir;

// The state written has two digits, so the comparison shows that both arrive with no newline or
// padding around them.
TEST(StateFile, MissingIsMinusOneAndWritesAreBare) {
    TempDir dir;
    EXPECT_EQ(read_state(dir.file("missing")), -1);
    ASSERT_EQ(write_state(dir.file("sta"), 11), 0);
    EXPECT_EQ(dir.get("sta"), "11");
}

// The file does not exist beforehand, so mark_taken has to create it as well as write the zero.
TEST(PopulationFile, MarkedTakenHoldsZero) {
    TempDir dir;
    ASSERT_EQ(mark_taken(dir.file("var")), 0);
    EXPECT_EQ(dir.get("var"), "0");
}

// last_error() gives the reason of the latest failure, so each message is checked before the next
// reader is called.
TEST(ParameterFiles, AMissingFileIsNamed) {
    common_params c;
    EXPECT_EQ(read_common_params("/nonexistent/dir/cfg", c), 1);
    EXPECT_EQ(last_error(), "cannot open '/nonexistent/dir/cfg' for reading");
    selector_params p;
    EXPECT_EQ(read_selector_params("/nonexistent/dir/selector.par", p), 1);
    EXPECT_EQ(last_error(), "cannot open '/nonexistent/dir/selector.par' for reading");
}

// The value 3 is a well-formed number and is refused for its meaning. The reader puts the path and
// a colon before the reason.
TEST(ParameterFiles, ARefusalNamesTheFile) {
    TempDir dir;
    dir.put("cfg", "alpha 4 mu 4 lambda 4 dim 3");
    common_params c;
    EXPECT_EQ(read_common_params(dir.file("cfg"), c), 1);
    EXPECT_EQ(last_error(),
              dir.file("cfg") +
                  ": keyword 'dim' is 3, but this selector handles two objectives only");
}

// A full disk: every writer fails, and the reason says why. Each file is an empty one of a
// full file system, mounted at its name (a private mount namespace, so as root only).
TEST(ExchangeFiles, WritesThatDoNotReachTheFileFail) {
    SKIP_UNLESS_PRIVATE_MOUNT();
    TempDir dir;
    test_util::FilledFileSystem disk(dir, {{"file", ""}});
    const std::string path = dir.file("x_sta");
    disk.bind("file", path);
    const std::string reason = "cannot write " + quoted_path(path) + ": No space left on device";
    EXPECT_EQ(write_state(path, 2), 1);
    EXPECT_EQ(last_error(), reason);
    EXPECT_EQ(write_identities(path, {5, 9}), 1);
    EXPECT_EQ(last_error(), reason);
    EXPECT_EQ(mark_taken(path), 1);
    EXPECT_EQ(last_error(), reason);
}

// A name that holds no regular file is refused before anything is read or written: a symbolic
// link (dangling or not) is not followed, so its target is neither created nor changed, and a
// FIFO does not hang the open.
TEST(ExchangeFiles, NamesHoldingNoRegularFileAreRefused) {
    TempDir dir;
    const std::string path = dir.file("x_sta");
    const std::string refusal = "refusing " + quoted_path(path) +
                                ": not a regular file (a symbolic link, a FIFO or a device is "
                                "refused)";
    for (const char *kind : {"dangling link", "link", "fifo"}) {
        SCOPED_TRACE(kind);
        dir.put("target", "kept");
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            test_util::fs::create_symlink(kind[0] == 'd' ? dir.file("missing") : dir.file("target"),
                                          path);
        EXPECT_EQ(read_state(path), state_refused);
        EXPECT_EQ(last_error(), refusal);
        EXPECT_EQ(write_state(path, 2), 1);
        EXPECT_EQ(last_error(), refusal);
        EXPECT_EQ(write_identities(path, {5, 9}), 1);
        EXPECT_EQ(last_error(), refusal);
        EXPECT_EQ(mark_taken(path), 1);
        EXPECT_EQ(last_error(), refusal);
        population read;
        EXPECT_EQ(read_population(path, 1, read), 1);
        EXPECT_EQ(last_error(), refusal);
        EXPECT_FALSE(test_util::fs::exists(dir.file("missing")));
        EXPECT_EQ(dir.get("target"), "kept");
        test_util::fs::remove(path);
    }
}
