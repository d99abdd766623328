// Reference BinaryOp: every operand case against a naive broadcast in double
// precision, in place, with a constant operand, with fused activations and
// relu_after, and the refusal of unknown op codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/layer_fixture.h"
#include "libTavroAI/simd/activation.h"
#include "libTavroAI/simd/binary_op.h"
#include "support/compare.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

// Checks BinaryOp::forward_reference against naive(), a plain broadcast that works in double and
// rounds to float at the end. A parameterised test runs a table of operand shapes, out of place
// and, where the shapes allow, in place. Further tests cover a weight as second operand, the
// handshake in which an addition applies a following activation and sets its skip_once, the
// relu_after parameter, and op codes that are refused. Shapes are height, width, channels, and
// data is stored channels last.
struct Shape {
    int h, w, c;
};

// out[y][x][c] = A[min(y, A.h-1)][min(x, A.w-1)][min(c, A.c-1)] op B[...].
std::vector<float> naive(const std::vector<float>& a, Shape sa, const std::vector<float>& b, Shape sb, bool add) {
    // Each output dimension is the larger of the two operands', so either side may be the one that
    // is repeated.
    const Shape so{std::max(sa.h, sb.h), std::max(sa.w, sb.w), std::max(sa.c, sb.c)};
    std::vector<float> out;
    for (int y = 0; y < so.h; ++y)
        for (int x = 0; x < so.w; ++x)
            for (int c = 0; c < so.c; ++c) {
                // Clamping to the last index pins a dimension of size 1 to index 0, which is
                // broadcasting as long as the sizes are equal or one of them is 1; every row in
                // this file keeps to that. For a 7x7x16 A and a 1x1x16 B, output (3, 2, 5) reads A
                // at (3 * 7 + 2) * 16 + 5 = 373 and B at 5.
                const double va = a[size_t((std::min(y, sa.h - 1) * sa.w + std::min(x, sa.w - 1)) * sa.c +
                                           std::min(c, sa.c - 1))];
                const double vb = b[size_t((std::min(y, sb.h - 1) * sb.w + std::min(x, sb.w - 1)) * sb.c +
                                           std::min(c, sb.c - 1))];
                out.push_back(float(add ? va + vb : va * vb));
            }
    return out;
}

struct BinCase {
    Shape a, b;
    const char* type;
    // Goes into the layer's first parameter slot; 0 adds and 2 multiplies for type "BinaryOp",
    // while type "Mul" multiplies even with 0 here.
    int op;
    const char* what;
};

// Type, op and both shapes together form the test name, so a new row must differ from the others
// in at least one of them.
static const BinCase kCases[] = {
    {{28, 28, 24}, {28, 28, 24}, "Add", 0, "same shape add"},
    {{3, 5, 7}, {3, 5, 7}, "BinaryOp", 2, "same shape mul"},
    {{7, 7, 16}, {1, 1, 16}, "Mul", 0, "spatial broadcast, Mul type with slot 0 = 0"},
    {{1, 1, 5}, {3, 3, 5}, "Add", 0, "spatial broadcast, A is 1x1"},
    {{4, 4, 8}, {4, 4, 1}, "Add", 0, "channel broadcast, B one channel"},
    {{4, 4, 1}, {4, 4, 8}, "BinaryOp", 2, "channel broadcast, A one channel"},
    {{2, 3, 4}, {2, 1, 4}, "Add", 0, "general: one column repeated"},
    {{3, 3, 4}, {1, 1, 1}, "Add", 0, "general: channels and pixels differ"},
    {{1, 1, 3}, {1, 1, 3}, "Add", 0, "bias-sized addition"},
};

class BinaryOpReference : public ::testing::TestWithParam<BinCase> {};

// Out of place, and in place (output = A's buffer) when A has the output's
// shape, as the graph pass wires residual additions.
TEST_P(BinaryOpReference, MatchesNaiveBroadcast) {
    const BinCase& k = GetParam();
    // In place the result overwrites A's buffer, so A must be at least as large as B in every
    // dimension. A 1x1x5 A with a 3x3x5 B fails this and runs out of place only.
    const bool a_is_output_shape = k.a.h >= k.b.h && k.a.w >= k.b.w && k.a.c >= k.b.c;
    for (bool in_place : {false, true}) {
        if (in_place && !a_is_output_shape) continue;
        SCOPED_TRACE(in_place ? "in place" : "out of place");
        // A fresh fixture per pass keeps the in-place run from seeing tensors of the earlier one.
        LayerFixture f;
        const std::vector<float> a = f.random(size_t(k.a.h) * k.a.w * k.a.c, -2.f, 2.f);
        const std::vector<float> b = f.random(size_t(k.b.h) * k.b.w * k.b.c, -2.f, 2.f);
        f.input("a", 1, k.a.h, k.a.w, k.a.c, a);
        f.input("b", 1, k.b.h, k.b.w, k.b.c, b);
        auto op = f.make<simd::BinaryOp>(k.type, {"a", "b", in_place ? "a" : "y"}, {}, {k.op});
        ASSERT_TRUE(op->forward_reference());
        EXPECT_STREQ(op->last_kernel, "binary_op_reference");
        // Asks the built layer for its operation instead of using k.op, because the "Mul" row
        // passes 0 and still multiplies. The operands come from the local vectors, as tensor "a"
        // may already hold the result.
        const std::vector<float> want = naive(a, k.a, b, k.b, op->op == 0);
        const std::vector<float> got = tavro_test::values_of(f.tensor(in_place ? "a" : "y"));
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(tavro_test::floats_close(k.what, want.data(), got.data(), got.size(), 1e-6f, 1e-6f));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryOpReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BinCase>& p) {
                             // Builds names such as Add_op0_A4x4x8_B4x4x1; the what text has
                             // spaces and commas, which gtest doesn't accept in a test name.
                             const BinCase& k = p.param;
                             auto s = [](Shape x) {
                                 return std::to_string(x.h) + "x" + std::to_string(x.w) + "x" + std::to_string(x.c);
                             };
                             return std::string(k.type) + "_op" + std::to_string(k.op) + "_A" + s(k.a) + "_B" +
                                    s(k.b);
                         });

// A constant operand (a weight appended after the named inputs), like the
// model's bias addition.
TEST(BinaryOpReferenceOperands, WeightAsSecondOperand) {
    LayerFixture f;
    f.input("x", 1, 1, 1, 3, {1.f, 2.f, 3.f});
    f.weight("bias", 1, 1, 1, 3, {0.5f, -1.f, 10.f});
    auto op = f.make<simd::BinaryOp>("Add", {"x", "y"}, {"bias"}, {0});
    // The weight counts as an input, which leaves "y" as the output although it is the second of
    // the named tensors.
    ASSERT_EQ(op->inputs.size(), 2u);
    ASSERT_TRUE(op->forward_reference());
    EXPECT_EQ(tavro_test::values_of(f.tensor("y")), (std::vector<float>{1.5f, 1.f, 13.f}));
}

// Fused activation on additions (any case), never on multiplications.
TEST(BinaryOpReferenceFusion, AdditionsApplyAndFlagFusedActivation) {
    // A is 4x4x6 in every row; only B's shape, the op and the activation vary.
    struct Row {
        Shape b;
        int op, kind;
        float param;
        // Whether the addition itself must apply the activation and set its skip_once.
        bool fuses;
        const char* what;
    };
    const Row rows[] = {
        {{4, 4, 6}, 0, 1, 0.f, true, "same shape + ReLU"},
        {{1, 1, 6}, 0, 2, 0.5f, true, "spatial + clipped ReLU"},
        {{4, 4, 1}, 0, 6, 0.25f, true, "channel + leaky ReLU"},
        {{4, 1, 6}, 0, 1, 0.f, true, "general + ReLU"},
        {{4, 4, 6}, 2, 1, 0.f, false, "mul never fuses"},
        {{4, 4, 6}, 0, 9, 0.f, false, "hard swish is not fusable"},
    };
    for (const Row& r : rows) {
        LayerFixture f;
        const std::vector<float> a = f.random(4 * 4 * 6, -2.f, 2.f);
        const std::vector<float> b = f.random(size_t(r.b.h) * r.b.w * r.b.c, -2.f, 2.f);
        f.input("a", 1, 4, 4, 6, a);
        f.input("b", 1, r.b.h, r.b.w, r.b.c, b);
        auto op = f.make<simd::BinaryOp>("BinaryOp", {"a", "b", "y"}, {}, {r.op});
        auto act = f.make<simd::Activation>("Activation", {"y", "y"}, {}, {r.kind}, r.param);
        // The link to the activation exists even in the rows that must not fuse, so the choice is
        // made inside forward_reference from the op and the kind.
        ASSERT_EQ(op->fused.size(), 1u) << r.what;
        ASSERT_TRUE(op->forward_reference());
        // The activation itself is never run. With fuses set, "y" must already hold activated
        // values; otherwise it must hold the plain result, with the flag clear so that the
        // activation still does its work.
        EXPECT_EQ(act->skip_once, r.fuses) << r.what;
        std::vector<float> want = naive(a, {4, 4, 6}, b, r.b, r.op == 0);
        if (r.fuses)
            for (float& v : want) {
                // Mirrors the three fusable kinds: with leaky slope 0.25 a sum of -2 becomes -0.5,
                // and with clip 0.5 a sum of 1.7 becomes 0.5.
                if (r.kind == 1) v = std::max(v, 0.f);
                if (r.kind == 2) v = std::min(std::max(v, 0.f), r.param);
                if (r.kind == 6) v = v < 0.f ? v * r.param : v;
            }
        const std::vector<float> got = tavro_test::values_of(f.tensor("y"));
        EXPECT_TRUE(tavro_test::floats_close(r.what, want.data(), got.data(), got.size(), 1e-6f, 1e-6f));
    }
}

// relu_after only acts on the same-shape addition.
TEST(BinaryOpReferenceFusion, ReluAfterOnlyOnSameShapeAddition) {
    LayerFixture f;
    f.input("a", 1, 1, 2, 2, {-1.f, 1.f, -3.f, 2.f});
    f.input("b", 1, 1, 2, 2, {-1.f, -2.f, 1.f, 1.f});
    // One pixel of two channels, repeated over both pixels of "a", which makes the second layer a
    // spatial broadcast.
    f.input("s", 1, 1, 1, 2, {-1.f, -2.f});
    auto same = f.make<simd::BinaryOp>("Add", {"a", "b", "y"}, {}, {0, 1});
    auto spatial = f.make<simd::BinaryOp>("Add", {"a", "s", "z"}, {}, {0, 1});
    ASSERT_TRUE(same->forward_reference());
    ASSERT_TRUE(spatial->forward_reference());
    // The raw sums are -2, -1, -2, 3, and relu_after (the 1 in the second slot) zeroes the
    // negative ones. The spatial sums below keep their negatives despite the same setting.
    EXPECT_EQ(tavro_test::values_of(f.tensor("y")), (std::vector<float>{0.f, 0.f, 0.f, 3.f}));
    EXPECT_EQ(tavro_test::values_of(f.tensor("z")), (std::vector<float>{-2.f, -1.f, -4.f, 0.f}));
}

TEST(BinaryOpReferenceFailure, UnknownOpWritesNothing) {
    for (int code : {1, 3, -1}) {
        LayerFixture f;
        f.input("a", 1, 1, 1, 2, {1.f, 2.f});
        f.input("b", 1, 1, 1, 2, {3.f, 4.f});
        // Prefilled with 9, which neither a sum nor a product of these operands gives, so any
        // write is visible.
        f.input("y", 1, 1, 1, 2, {9.f, 9.f});
        auto op = f.make<simd::BinaryOp>("BinaryOp", {"a", "b", "y"}, {}, {code});
        auto relu = f.make<simd::Activation>("Relu", {"y", "y"}, {}, {1});
        EXPECT_FALSE(op->forward_reference()) << code;
        // A refused op must leave the following activation unskipped, since nothing was applied on
        // its behalf.
        EXPECT_FALSE(relu->skip_once) << code;
        EXPECT_EQ(tavro_test::values_of(f.tensor("y")), (std::vector<float>{9.f, 9.f})) << code;
    }
}

}  // namespace
