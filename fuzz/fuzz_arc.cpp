/*
** The arc file, read against a population of identities 0 to 18 with 3 and 7 freed (on the
** stack) and 19 taken back. Whatever the file, the population only shrinks and stays whole; an
** archive that was read leaves exactly its identities live, so reading it again removes
** nothing; the store then still hands out identities that are not live.
*/
#include <set>

#include "fuzz_common.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

static std::set<int> live_ids() {
    std::set<int> ids;
    for (int id = get_first(); id != -1; id = get_next(id)) {
        PROPERTY(get_individual(id) != nullptr);
        ids.insert(id);
    }
    PROPERTY(static_cast<int>(ids.size()) == get_size());
    return ids;
}

static void fill_population() {
    test_util::write_file(cfg_file(), test_util::cfg_text(20, 2, 2, 2));
    test_util::write_file(
        parameter_file(),
        test_util::local_setting().set("maxgen", 3).set("outputfile", "out").text());
    read_common_parameters();
    read_local_parameters();
    for (int i = 0; i < 20; ++i)
        add_individual(new_random_individual());
    for (int id : {3, 7, 19})
        remove_individual(id);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_input input;
    fill_population();
    const std::set<int> before = live_ids();
    write_input(arc_file(), data, size);
    const int result = read_arc();
    const std::set<int> after = live_ids();
    PROPERTY(result == 0 || result == 1);
    PROPERTY(log_entry_count() == result);
    for (int id : after)
        PROPERTY(before.count(id) == 1);
    if (result == 0) {
        PROPERTY(!after.empty());
        PROPERTY(read_arc() == 0 && live_ids() == after);
    }
    for (int i = 0; i < 3; ++i) {
        const int id = add_individual(new_random_individual());
        PROPERTY(id >= 0 && after.count(id) == 0);
    }
    PROPERTY(get_size() == static_cast<int>(after.size()) + 3);
    return 0;
}
