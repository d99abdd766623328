// Reference concatenation: every output pixel holds the inputs' channel values
// in input order, exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/layer_fixture.h"
#include "libTavroAI/simd/concat.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

// Runs the reference kernel once per row and checks it against a join built by hand. The inputs
// hold random values, so a swapped input or a shifted channel shows up as a mismatch.
TEST(ConcatReference, JoinsChannelsPerPixel) {
    struct Row {
        int h, w;
        std::vector<int> channels;
        const char* what;
    };
    const Row rows[] = {
        {4, 4, {3, 5}, "two inputs, channels not multiples of 4"},
        {3, 3, {8, 2, 2}, "8-2-2, odd pixel count"},
        {2, 3, {2, 8, 2}, "2-8-2"},
        {2, 2, {1, 4, 7, 3}, "four inputs"},
        {3, 2, {6}, "single input"},
    };
    for (const Row& r : rows) {
        LayerFixture f;
        const int pixels = r.h * r.w;
        std::vector<std::vector<float>> in;
        std::vector<std::string> names;
        for (size_t i = 0; i < r.channels.size(); ++i) {
            names.push_back("in" + std::to_string(i));
            in.push_back(f.random(size_t(pixels * r.channels[i])));
            f.input(names.back(), 1, r.h, r.w, r.channels[i], in.back());
        }
        // Zero-filled so that unused slots stay null. Five slots are passed below, which limits a
        // row to four inputs plus "out". With one input the list is "in0", "out" and three nulls,
        // and the input count check confirms that the nulls add no inputs. The pointers refer to
        // strings in names, which must not change from here on.
        const char* t[8] = {};
        for (size_t i = 0; i < names.size(); ++i) t[i] = names[i].c_str();
        t[names.size()] = "out";
        auto cat = f.make<simd::Concat>("Concat", {t[0], t[1], t[2], t[3], t[4]});
        ASSERT_EQ(cat->inputs.size(), r.channels.size()) << r.what;
        ASSERT_TRUE(cat->forward_reference());
        EXPECT_STREQ(cat->last_kernel, "concat_reference");

        std::vector<float> want;
        // For channels {3, 5}, pixel 1 takes values 3..5 of the first input, then values 5..9 of
        // the second.
        for (int p = 0; p < pixels; ++p)
            for (size_t i = 0; i < in.size(); ++i)
                for (int c = 0; c < r.channels[i]; ++c) want.push_back(in[i][size_t(p * r.channels[i] + c)]);
        Tensor& out = f.tensor("out");
        EXPECT_EQ(out.h, r.h);
        EXPECT_EQ(out.w, r.w);
        EXPECT_EQ(tavro_test::values_of(out), want) << r.what;
    }
}

}  // namespace
