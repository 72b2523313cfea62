// The exchange files beyond the shared case tables (cases_test.cpp): missing files, the
// writers' exact output and writes that fail.

#include "error.h"
#include "exchange.h"
#include "params.h"

#include <gtest/gtest.h>

#include "test_util.h"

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

// A device that takes no byte: every writer fails, and the reason says why.
TEST(ExchangeFiles, WritesThatDoNotReachTheFileFail) {
    // On Linux this device opens normally and refuses the bytes with ENOSPC. With buffered output
    // that error may appear only at the flush or close, so a writer has to check those too.
    const std::string reason = "cannot write '/dev/full': No space left on device";
    EXPECT_EQ(write_state("/dev/full", 2), 1);
    EXPECT_EQ(last_error(), reason);
    EXPECT_EQ(write_identities("/dev/full", {5, 9}), 1);
    EXPECT_EQ(last_error(), reason);
    EXPECT_EQ(mark_taken("/dev/full"), 1);
    EXPECT_EQ(last_error(), reason);
}
