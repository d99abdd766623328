// The generated tables against the documented model: record layout and
// placement, weight names, shapes and arrays, and every layer record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "libTavroAI/layer_registry.h"
#include "model/embedded_model.h"
#include "model/model_test_support.h"

namespace {

using namespace TAVRO_ZOVUVIDE;
using model_test::expected_layers;
using model_test::full_name;

// The cast makes the whole product 64-bit.
int64_t element_count(const WeightRecord& r) { return int64_t(r.n) * r.h * r.w * r.c; }

// Linear search by content. It returns a pointer into the static table, or null for an unknown
// name, so callers assert before they dereference it.
const WeightRecord* find_weight(const char* name) {
    for (const WeightRecord& r : kEmbeddedModel.weights)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

TEST(ModelTables, WeightTableIsFollowedByLayerTable) {
    const NetDescription d = embedded_model_description();
    EXPECT_EQ(d.weights_begin, kEmbeddedModel.weights);
    // The end of the weights must be the address of the first layer record. This holds only while
    // the two tables are adjacent with no padding between them.
    EXPECT_EQ(static_cast<const void*>(d.weights_end), static_cast<const void*>(kEmbeddedModel.layers));
    EXPECT_EQ(d.weights_end - d.weights_begin, 70);
    EXPECT_EQ(d.layers, kEmbeddedModel.layers);
    EXPECT_EQ(d.layer_count, 85u);
    EXPECT_STREQ(d.input_name, "input_1");
    // Together with the height and channel checks below, this product leaves n * w = 224.
    EXPECT_EQ(d.input_n * d.input_h * d.input_w * d.input_c, 224 * 224 * 3);
    EXPECT_EQ(d.input_h, 224);
    EXPECT_EQ(d.input_c, 3);
    EXPECT_STREQ(d.output_name, "output");
}

TEST(ModelTables, WeightRecordsAreSortedHalfNchwOnAlignedArrays) {
    int64_t total = 0;
    const char* previous_end = nullptr;
    for (size_t i = 0; i < kEmbeddedWeightCount; ++i) {
        const WeightRecord& r = kEmbeddedModel.weights[i];
        SCOPED_TRACE(r.name);
        if (i > 0) {
            // Strictly less, so a duplicated name fails as well as a misplaced one.
            EXPECT_LT(std::strcmp(kEmbeddedModel.weights[i - 1].name, r.name), 0) << "byte order";
        }
        EXPECT_EQ(r.elem_type, 1);
        EXPECT_EQ(r.layout, 1);
        EXPECT_EQ(r.reserved, 0u);
        ASSERT_NE(r.data, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.data) % 128, 0u);
        const char* begin = static_cast<const char*>(r.data);
        if (previous_end) {
            // Gaps are allowed because every array starts on a multiple of 128. An array of three
            // halves ends 6 bytes in, and the next one can start no earlier than byte 128.
            EXPECT_GE(begin, previous_end) << "arrays in record order, not overlapping";
        }
        previous_end = begin + 2 * element_count(r);
        total += element_count(r);
        // No infinity or NaN in the stored values.
        const auto* half = static_cast<const uint16_t*>(r.data);
        // 0x7C00 masks the five exponent bits of a half; all of them set means infinity or NaN.
        // The value 1.0 is 0x3C00 and passes. The assertion is fatal, so a bad array reports its
        // first bad element and not thousands.
        for (int64_t k = 0; k < element_count(r); ++k) ASSERT_NE(half[k] & 0x7C00, 0x7C00) << k;
    }
    // Counted in elements; the arrays hold twice as many bytes, 849126.
    EXPECT_EQ(total, 424563);
}

// Weight names derive from the layer names; five expansions use numbers.
TEST(ModelTables, ConvolutionWeightNamesAndShapes) {
    const std::string prefix = "StatefulPartitionedCall/functional_1";
    struct Numeric {
        const char* block;
        const char* weights;
        const char* bias;
    };
    static const Numeric numeric[] = {{"expanded_conv_1", "241", "243"}, {"expanded_conv_2", "245", "247"},
                                      {"expanded_conv_4", "249", "251"}, {"expanded_conv_7", "253", "255"},
                                      {"expanded_conv_9", "257", "259"}};
    const auto& rows = expected_layers();
    std::set<std::string> named;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string type = rows[i].type;
        if (type != "Conv" && type != "DepthwiseConv") continue;
        const LayerRecord& r = kEmbeddedModel.layers[i];
        SCOPED_TRACE("record " + std::to_string(i));
        const std::string out = rows[i].output;
        // Without "/BatchNorm" in the name, find returns npos and the whole string is taken; those
        // rows go through the numeric branch, which ignores this value.
        const std::string part = out.substr(0, out.find("/BatchNorm"));  // e.g. expanded_conv_3/expand
        std::string want_w, want_b;
        // Expansion rows whose output ends in Conv2D_0 have numbered weights, looked up by the
        // block name before the first slash. Record 6 belongs to expanded_conv_1 and so expects
        // weights "241" and bias "243".
        if (out.find("/Conv2D_0") != std::string::npos) {
            const std::string block = out.substr(0, out.find('/'));
            for (const Numeric& n : numeric)
                if (block == n.block) want_w = n.weights, want_b = n.bias;
        } else if (type == "DepthwiseConv") {
            want_w = prefix + "/" + part + "/depthwise_weights_fused_bn";
            want_b = prefix + "/" + part + "/depthwise_bias_fused_bn";
        } else {
            want_w = prefix + "/" + part + "/Conv2D_weights_fused_bn";
            want_b = prefix + "/" + part + "/Conv2D_bias_fused_bn";
        }
        // Still empty when a numeric row's block is not in the list above, which catches a row
        // added to the table without its numbers.
        ASSERT_FALSE(want_w.empty());
        ASSERT_NE(r.weight_names[0], nullptr);
        ASSERT_NE(r.weight_names[1], nullptr);
        EXPECT_EQ(r.weight_names[0], want_w);
        EXPECT_EQ(r.weight_names[1], want_b);
        EXPECT_EQ(r.weight_names[2], nullptr);
        named.insert(want_w);
        named.insert(want_b);

        const WeightRecord* w = find_weight(want_w.c_str());
        const WeightRecord* b = find_weight(want_b.c_str());
        ASSERT_NE(w, nullptr);
        ASSERT_NE(b, nullptr);
        // An input of -1 is the image with its 3 channels; otherwise the channel count comes from
        // the row that produces the input. Record 5 reads row 4 and gets 16.
        const int in_c = rows[i].input0 < 0 ? 3 : rows[rows[i].input0].c;
        // Weights are stored output channels first. A depthwise kernel has one input channel per
        // output, so record 8 expects 72 x 3 x 3 with c = 1.
        EXPECT_EQ(w->n, rows[i].c);
        EXPECT_EQ(w->h, rows[i].kernel);
        EXPECT_EQ(w->w, rows[i].kernel);
        EXPECT_EQ(w->c, type == "DepthwiseConv" ? 1 : in_c);
        EXPECT_EQ(b->n * b->h * b->w, 1);
        EXPECT_EQ(b->c, rows[i].c);
    }
    EXPECT_EQ(named.size(), 68u);  // 34 convolutions; with the two classifier weights, 70
}

TEST(ModelTables, ClassifierWeights) {
    const WeightRecord* m = find_weight("StatefulPartitionedCall/functional_1/dense/MatMul/ReadVariableOp_0");
    const WeightRecord* b = find_weight("StatefulPartitionedCall/functional_1/dense/BiasAdd/ReadVariableOp_0");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(m->n, 1);
    // The matrix lies in h and w: 576 pooled features by 3 classes, with n and c both 1.
    EXPECT_EQ(m->h, 576);
    EXPECT_EQ(m->w, 3);
    EXPECT_EQ(m->c, 1);
    EXPECT_EQ(b->n * b->h * b->w, 1);
    EXPECT_EQ(b->c, 3);
    // Records 82 and 83 are the matrix product and the bias addition after it.
    EXPECT_EQ(kEmbeddedModel.layers[82].weight_names[0], std::string(m->name));
    EXPECT_EQ(kEmbeddedModel.layers[82].weight_names[1], nullptr);
    EXPECT_EQ(kEmbeddedModel.layers[83].weight_names[0], std::string(b->name));
}

// Every layer record against the documented table: names, wiring, slots.
TEST(ModelTables, LayerRecordsMatchTheModelTable) {
    const auto& rows = expected_layers();
    ASSERT_EQ(rows.size(), kEmbeddedLayerCount);
    for (size_t i = 0; i < rows.size(); ++i) {
        const LayerRecord& r = kEmbeddedModel.layers[i];
        const auto& e = rows[i];
        SCOPED_TRACE("record " + std::to_string(i) + " " + e.output);
        EXPECT_STREQ(r.type, e.type);
        const std::string out = full_name(e.output);
        // The last record is the exception: its layer name differs from its output tensor, which
        // is called "output".
        EXPECT_EQ(r.name, std::string(i == 84 ? "activation_softmax" : out.c_str()));
        EXPECT_EQ(r.reserved, nullptr);

        // tensors: inputs then the output, the rest null.
        std::vector<std::string> want;
        // Input codes of 0 and above are row numbers and -1 is the image. The codes -2 (the other
        // operand is a weight) and -3 (no input) add no tensor name. Record 16 therefore lists
        // three names, and record 83, a bias addition, lists two.
        for (int in : {e.input0, e.input1}) {
            if (in == -1) want.push_back("input_1");
            if (in >= 0) want.push_back(full_name(rows[in].output));
        }
        want.push_back(out);
        for (size_t k = 0; k < 8; ++k) {
            if (k < want.size()) {
                ASSERT_NE(r.tensors[k], nullptr) << k;
                EXPECT_EQ(want[k], r.tensors[k]) << k;
            } else {
                EXPECT_EQ(r.tensors[k], nullptr) << k;
            }
        }
        // A layer's name is the same string as its output name.
        if (i != 84) {
            EXPECT_EQ(r.name, r.tensors[want.size() - 1]);
        }

        // Starts at zero so that each slot not set below is required to be zero in the record.
        int32_t slots[30] = {};
        const std::string type = e.type;
        if (type == "Conv" || type == "DepthwiseConv") {
            // P_ALL pads 1 on both sides, P_AFTER pads 1 on the right and bottom only, and P_NONE
            // pads nothing.
            const int before = e.padding == model_test::P_ALL ? 1 : 0;
            const int after = e.padding == model_test::P_NONE ? 0 : 1;
            // Slot order is kernel width and height, left, right, top, bottom padding, stride x
            // and y, then dilation x and y. The reference convolution reads the slots in this same
            // order.
            const int32_t geometry[10] = {e.kernel, e.kernel, before, after, before, after,
                                          e.stride, e.stride, 1, 1};
            std::memcpy(slots, geometry, sizeof geometry);
            if (type == "DepthwiseConv") slots[10] = e.group;
        } else if (type == "MatMul") {
            // The slots are integers, so the two factors are stored as the bit patterns of their
            // floats.
            slots[16] = float_param_bits(1.0f);  // alpha
            slots[17] = float_param_bits(1.0f);  // beta
        } else {
            slots[0] = e.code;  // activation kind, binary operation
        }
        for (int s = 0; s < 30; ++s) EXPECT_EQ(r.params[s], slots[s]) << "slot " << s;

        // The bias addition has the same type string as a residual addition; its input code -2 is
        // what tells them apart.
        const bool has_weights = type == "Conv" || type == "DepthwiseConv" || type == "MatMul" || e.input1 == -2;
        if (!has_weights) {
            EXPECT_EQ(r.weight_names[0], nullptr);
        }
        for (size_t k = 0; k < 8 && r.weight_names[k]; ++k) {
            EXPECT_NE(find_weight(r.weight_names[k]), nullptr);
        }
    }
}

// Every type string of the tables has a creator on the x86 back end.
TEST(ModelTables, EveryTypeResolvesInTheRegistry) {
    std::set<std::string> done;
    for (const LayerRecord& r : kEmbeddedModel.layers) {
        // Inserting fails for a type already seen, so one record stands for each type.
        if (!done.insert(r.type).second) continue;
        TensorMap activations, weights;
        // Weights get a shape but no data, so creating a layer must not depend on weight values.
        // The maps are new for each type.
        for (const WeightRecord& w : kEmbeddedModel.weights)
            lookup_tensor(weights, w.name)->set_shape(w.n, w.h, w.w, w.c, w.layout);
        Layer* layer = create_layer(kX86Backend, r, activations, weights);
        EXPECT_NE(layer, nullptr) << r.type;
        if (layer) {
            EXPECT_EQ(layer->type, r.type);
        }
        // Deleted while the two maps are still alive, since the layer was created from them;
        // deleting null does nothing.
        delete layer;
    }
    EXPECT_EQ(done.size(), 9u);
}

}  // namespace
