/*
 * Checks the layer registry through register_layer and create_layer: which class a type string
 * yields on the x86 back end, what is printed and returned when nothing matches, and what a second
 * registration under the same key does. Classes are tested by dynamic_cast, and messages are read
 * by capturing stdout around the calls. The registry is shared by the tests in the program, so the
 * duplicate test registers under a back end number of its own.
 */
#include "libTavroAI/layer_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "libTavroAI/impl_x86/activation.h"
#include "libTavroAI/impl_x86/concat.h"
#include "libTavroAI/impl_x86/conv.h"
#include "libTavroAI/impl_x86/depthwise_conv.h"
#include "libTavroAI/impl_x86/gemm.h"
#include "libTavroAI/simd/binary_op.h"
#include "libTavroAI/simd/pooling.h"
#include "libTavroAI/simd/softmax.h"
#include "support/records.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

// The cast also succeeds for classes derived from T. Rows that want the simd class itself
// therefore also rule out the x86 class.
template <typename T>
bool is(Layer* l) {
    return dynamic_cast<T*>(l) != nullptr;
}

TEST(LayerRegistry, TwentyX86Registrations) {
    struct Row {
        const char* type;
        std::function<bool(Layer*)> check;  // the class that must be created
    } rows[] = {
        {"Activation", [](Layer* l) { return is<simd::Activation>(l) && !is<x86::Activation>(l); }},
        {"Relu", is<x86::Activation>},
        {"PRelu", is<x86::Activation>},
        {"Sigmoid", is<x86::Activation>},
        {"LeakyRelu", [](Layer* l) { return is<simd::Activation>(l) && !is<x86::Activation>(l); }},
        {"Swish", [](Layer* l) { return is<simd::Activation>(l) && !is<x86::Activation>(l); }},
        {"HardSigmoid", [](Layer* l) { return is<simd::Activation>(l) && !is<x86::Activation>(l); }},
        {"HardSwish", [](Layer* l) { return is<simd::Activation>(l) && !is<x86::Activation>(l); }},
        {"Concat", is<x86::Concat>},
        {"Conv", [](Layer* l) { return is<x86::Conv>(l) && !is<core::DepthwiseConv>(l); }},
        {"DepthwiseConv", is<x86::DepthwiseConv>},
        {"Gemm", [](Layer* l) { return is<simd::Gemm>(l) && !is<x86::Gemm>(l); }},
        {"Softmax", is<simd::Softmax>},
        {"MatMul", is<x86::Gemm>},
        {"MaxPool", is<simd::Pooling>},
        {"AveragePool", is<simd::Pooling>},
        {"GlobalAveragePool", is<simd::Pooling>},
        {"BinaryOp", is<simd::BinaryOp>},
        {"Mul", is<simd::BinaryOp>},
        {"Add", is<simd::BinaryOp>},
    };
    tavro_test::ModelTables tables;
    TensorMap activations, weights;
    for (const Row& r : rows) {
        // The records pile up in one table, but this reference is used only until the next pass
        // adds another.
        const LayerRecord& record = tables.layer("l", r.type, {"a", "b"});
        // create_layer returns a raw pointer that the caller owns; the smart pointer frees it even
        // when the ASSERT below leaves the test early.
        std::unique_ptr<Layer> layer(create_layer(kX86Backend, record, activations, weights));
        ASSERT_NE(layer, nullptr) << r.type;
        EXPECT_TRUE(r.check(layer.get())) << r.type;
        EXPECT_EQ(layer->type, r.type);
        // The kind comes from slot 0, not from the type string.
        if (auto* a = dynamic_cast<core::Activation*>(layer.get())) {
            // No parameters are given in the rows, so the kind is 0 even for "Relu" or "Swish".
            EXPECT_EQ(a->kind, 0) << r.type;
        }
    }
}

TEST(LayerRegistry, UnknownTypeMessage) {
    tavro_test::ModelTables tables;
    TensorMap activations, weights;
    const LayerRecord& record = tables.layer("q", "Dequantize", {"a", "b"});
    ::testing::internal::CaptureStdout();
    Layer* layer = create_layer(kX86Backend, record, activations, weights);
    // "Conv" exists on the x86 back end, as the table above shows, so a null result here means the
    // back end number is part of the lookup key.
    Layer* elsewhere = create_layer(3, tables.layer("c", "Conv", {"a", "b"}), activations, weights);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(layer, nullptr);
    EXPECT_EQ(elsewhere, nullptr) << "registrations are per back end";
    EXPECT_EQ(out, "Implementation not exists: [2,Dequantize]\nImplementation not exists: [3,Conv]\n");
}

// Both creators build the same class and differ only in the name they set, so the name tells which
// one create_layer called.
Layer* first_creator(const LayerRecord& r, TensorMap& a, TensorMap& w) {
    auto* l = new simd::Softmax(r, a, w);
    l->name = "first";
    return l;
}
Layer* second_creator(const LayerRecord& r, TensorMap& a, TensorMap& w) {
    auto* l = new simd::Softmax(r, a, w);
    l->name = "second";
    return l;
}

TEST(LayerRegistry, DuplicateRegistrationWarnsAndLastWins) {
    // Back end 7 is unused by the library, so this test changes nothing else.
    const int32_t backend = 7;
    ::testing::internal::CaptureStdout();
    register_layer(backend, "Relu", &first_creator);
    const std::string quiet = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    // The second registration prints a warning but still replaces the first creator.
    register_layer(backend, "Relu", &second_creator);
    const std::string warned = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(warned, "Layer type Relu already registered.\n");

    tavro_test::ModelTables tables;
    TensorMap activations, weights;
    std::unique_ptr<Layer> l(create_layer(backend, tables.layer("x", "Relu", {"a", "b"}), activations, weights));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->name, "second");
}

TEST(LayerRegistry, OutOfRangeBackendIsRefused) {
    tavro_test::ModelTables tables;
    TensorMap activations, weights;
    // Together with the -1 below, this tries both ends of the range. It runs before the capture
    // starts, so the expected text covers create_layer alone.
    register_layer(kBackendCount, "Relu", &first_creator);  // ignored
    ::testing::internal::CaptureStdout();
    Layer* l = create_layer(-1, tables.layer("x", "Relu", {"a", "b"}), activations, weights);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(out, "Implementation not exists: [-1,Relu]\n");
}

}  // namespace
