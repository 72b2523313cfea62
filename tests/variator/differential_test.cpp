/*
** The program against its plain reference over many random histories, each from its own seed;
** a difference names the seed and shows the history that led to it.
*/
#include <gtest/gtest.h>

#include "differential.h"
#include "test_util.h"

namespace {

/* A generator of the test's own, so that a seed names the same history everywhere. */
class seeded_choices : public differential::choices {
  public:
    explicit seeded_choices(unsigned seed) : state_(seed * 2654435761u + 1u) {}
    int pick(int n) override {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state_ >> 33) % static_cast<unsigned long long>(n));
    }

  private:
    unsigned long long state_;
};

TEST(Differential, ProgramAndReferenceAgreeOnRandomHistories) {
    test_util::TempDir dir;
    test_util::ScopedChdir cwd(dir.path());
    for (unsigned seed = 0; seed < 600; ++seed) {
        seeded_choices source(seed);
        const std::string difference = differential::run(source);
        ASSERT_EQ(difference, "") << "seed " << seed;
    }
}

} // namespace
