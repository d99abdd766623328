// The host core stand-in's module table.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tavro/kvrt_module.h"

namespace {
// The two callbacks return different values, so their bodies differ and a linker that folds
// identical functions cannot give them one address, which the pointer comparisons below depend on.
int32_t callback_a(void*, kvrt_control_record*) { return 1; }
int32_t callback_b(void*, kvrt_control_record*) { return 2; }
}  // namespace

TEST(HostCore, RegisterFindUnregister) {
    ASSERT_EQ(kvrt_module_register("core_test_a", &callback_a), 0);
    EXPECT_EQ(kvrt_module_find("core_test_a"), &callback_a);
    // A mere prefix of a registered name must not match.
    EXPECT_EQ(kvrt_module_find("core_test_"), nullptr);
    // A taken name stays with its first owner.
    EXPECT_LT(kvrt_module_register("core_test_a", &callback_b), 0);
    EXPECT_EQ(kvrt_module_find("core_test_a"), &callback_a);
    EXPECT_EQ(kvrt_module_unregister("core_test_a"), 0);
    EXPECT_EQ(kvrt_module_find("core_test_a"), nullptr);
    EXPECT_LT(kvrt_module_unregister("core_test_a"), 0);
    // The name is free again.
    EXPECT_EQ(kvrt_module_register("core_test_a", &callback_b), 0);
    EXPECT_EQ(kvrt_module_find("core_test_a"), &callback_b);
    // The table outlives the test, so the name is given back for whatever runs next in this
    // process.
    EXPECT_EQ(kvrt_module_unregister("core_test_a"), 0);
}

TEST(HostCore, RefusesBadRegistrations) {
    // The limit counts characters without the terminating null: a name of exactly
    // KVRT_MODULE_NAME_MAX is accepted below, one more is refused.
    const std::string too_long(KVRT_MODULE_NAME_MAX + 1, 'n');
    const std::string longest(KVRT_MODULE_NAME_MAX, 'n');
    EXPECT_LT(kvrt_module_register(nullptr, &callback_a), 0);
    EXPECT_LT(kvrt_module_register("", &callback_a), 0);
    EXPECT_LT(kvrt_module_register("core_test_null", nullptr), 0);
    EXPECT_LT(kvrt_module_register(too_long.c_str(), &callback_a), 0);
    EXPECT_EQ(kvrt_module_find(too_long.c_str()), nullptr);
    EXPECT_EQ(kvrt_module_find(nullptr), nullptr);
    EXPECT_LT(kvrt_module_unregister(nullptr), 0);
    EXPECT_LT(kvrt_module_unregister(""), 0);
    ASSERT_EQ(kvrt_module_register(longest.c_str(), &callback_a), 0);
    EXPECT_EQ(kvrt_module_unregister(longest.c_str()), 0);
}

TEST(HostCore, TableFillsUpAndEmptiesAgain) {
    std::vector<std::string> names;
    int accepted = 0;
    // Four more attempts than the table has places, so at least four must be refused.
    for (int i = 0; i < KVRT_MODULE_MAX + 4; ++i) {
        names.push_back("core_fill_" + std::to_string(i));
        if (kvrt_module_register(names.back().c_str(), &callback_a) == 0) ++accepted;
    }
    // An upper bound rather than equality, as modules registered elsewhere in the process may
    // already hold places.
    EXPECT_LE(accepted, KVRT_MODULE_MAX);
    EXPECT_GT(accepted, 0);
    // Refused names are passed too, and their error results are ignored.
    for (const std::string& n : names) kvrt_module_unregister(n.c_str());
    for (const std::string& n : names) EXPECT_EQ(kvrt_module_find(n.c_str()), nullptr);
}

TEST(HostCore, ConcurrentRegistrationsOfOneNameHaveOneWinner) {
    for (int round = 0; round < 50; ++round) {
        std::vector<std::thread> threads;
        // Sized before the threads start, so each thread writes its own element without a lock and
        // no reallocation moves it; the joins come before the results are read.
        std::vector<int> results(8, 0);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&results, t] { results[t] = kvrt_module_register("core_race", &callback_a); });
        for (std::thread& t : threads) t.join();
        int winners = 0;
        for (int r : results) winners += r == 0;
        ASSERT_EQ(winners, 1) << "round " << round;
        // One unregistration must free the name, or the next round would have no winner.
        ASSERT_EQ(kvrt_module_unregister("core_race"), 0);
    }
}
