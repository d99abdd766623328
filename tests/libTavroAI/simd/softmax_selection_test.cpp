// Softmax selection: one row, the scalar computation, on every CPU level with
// and without the fp16 flag.
#include <gtest/gtest.h>

#include "libTavroAI/simd/softmax.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::LayerFixture;

// The softmax has one row on every level: the scalar computation.
TEST(SoftmaxSelection, OneRowOnEveryLevel) {
    for (CpuLevel level : tavro_test::all_cpu_levels()) {
        if (!tavro_test::machine_supports(level)) continue;
        for (bool fp16 : {false, true}) {
            LayerFixture f;
            f.input("in", 1, 1, 1, 3, {2.f, 1.f, 0.f});
            auto l = f.make<simd::Softmax>("Softmax", {"in", "out"});
            tavro_test::TestRunEnv env(fp16);
            tavro_test::ScopedCpuLevel scoped(level);
            EXPECT_STREQ("softmax_reference", l->selected_kernel(&env));
            ASSERT_TRUE(l->forward(&env));
            EXPECT_STREQ("softmax_reference", l->last_kernel);
            EXPECT_NEAR(0.665f, f.tensor("out").data[0], 1e-3f);
        }
    }
}

}  // namespace
