/*
** The program against its plain reference over a history whose every choice comes from the
** input: the population, the settings, the restarts and resets, and the sel and arc files,
** hostile ones among them. Any difference ends the process as a crash, with the history.
*/
#include <cstdio>
#include <string>

#include "differential.h"
#include "fuzz_common.h"

namespace {

/* Two bytes a choice; once the input is spent every choice is 0, which ends the history. */
class input_choices : public differential::choices {
  public:
    input_choices(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    int pick(int n) override {
        unsigned value = 0;
        for (int k = 0; k < 2 && at_ < size_; ++k)
            value = value << 8 | data_[at_++];
        return static_cast<int>(value % static_cast<unsigned>(n));
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_input input;
    input_choices source(data, size);
    const std::string difference = differential::run(source);
    if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        property_failed("the program and the reference agree", __FILE__, __LINE__);
    }
    return 0;
}
