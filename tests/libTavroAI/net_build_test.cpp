// Building a Net from record tables: weights, input and output declaration,
// layer creation in record order, and ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libTavroAI/model_records.h"
#include "libTavroAI/net.h"
#include "libTavroAI/run_env.h"
#include "support/records.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::ModelTables;

// Checks nets through their fields straight after construction or build_net, without preparing or
// running them. A test with tables fills a ModelTables, takes a description from it and builds
// from that. Weight arrays stay in the tables and the net only points at them, so the tables must
// outlive the reads. build_quiet drops the text printed during the build; since gtest allows one
// stdout capture at a time, it must not be called while another is open.
std::unique_ptr<Net> build_quiet(const NetDescription& d) {
    ::testing::internal::CaptureStdout();
    std::unique_ptr<Net> net(build_net(d, new x86::RunEnv()));
    ::testing::internal::GetCapturedStdout();
    return net;
}

TEST(NetConstruction, DefaultsAndSharedZeroBias) {
    Net net(nullptr);
    EXPECT_EQ(net.env, nullptr);
    EXPECT_EQ(net.label_parts, 7);
    EXPECT_EQ(net.dump_row_begin, 0);
    EXPECT_EQ(net.dump_row_end, 1);
    EXPECT_FALSE(net.prepared);
    EXPECT_FALSE(net.profile);
    EXPECT_EQ(net.total_flops, 0);
    // The constructor itself adds this entry, so weight counts after a build are one more than the
    // number of records.
    ASSERT_EQ(net.weights.size(), 1u);
    const Tensor& zero = net.weights.at(kDummyZeroTensorName);
    EXPECT_STREQ(kDummyZeroTensorName, "__dummy_zero_tensor__");
    EXPECT_EQ(zero.name, "__dummy_zero_tensor__");
    EXPECT_EQ(zero.n, 1);
    EXPECT_EQ(zero.h, 1);
    EXPECT_EQ(zero.w, 1);
    EXPECT_EQ(zero.c, 1024);
    EXPECT_EQ(zero.layout, NHWC);
    ASSERT_NE(zero.data, nullptr);
    EXPECT_FALSE(zero.data_external);
    // ASSERT stops at the first nonzero element instead of reporting up to 1024 failures.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(zero.data[i], 0.f) << i;
}

TEST(NetBuild, WeightsInputsOutputsAndLayers) {
    ModelTables t;
    // The dimensions go in as n, h, w, c, so 4 * 1 * 1 * 3 needs 12 floats.
    t.weight("w", 4, 1, 1, 3, std::vector<float>(12, 1.f));
    t.weight_half("b", 1, 1, 1, 4, std::vector<uint16_t>(4, 0x3C00));
    t.weight_null("nothing", 2, 3, 4, 5, 1, NHWC);
    t.weight_null("bytes", 1, 1, 1, 8, 7);
    t.layer("c0", "Conv", {"img", "a"}, {"w", "b"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("gone", "NotRegistered", {"a", "x"});
    t.layer("sm", "Softmax", {"a", "prob"});
    const NetDescription d = t.description("img", 1, 6, 7, 3, "prob");
    // Data for the elem_type 7 record: any pointer goes to the 8-bit slot.
    uint8_t bytes[8] = {};
    // d was taken before this assignment, yet the built net sees the pointer, so the description
    // refers to the table's records rather than to a copy of them.
    t.weight_records[3].data = bytes;

    ::testing::internal::CaptureStdout();
    // build_quiet would throw away the message about the unregistered layer, so this test captures
    // the output itself.
    std::unique_ptr<Net> net(build_net(d, new x86::RunEnv()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Implementation not exists: [2,NotRegistered]\n"), std::string::npos);

    ASSERT_NE(net->env, nullptr);
    EXPECT_EQ(net->env->backend_id(), 2);
    EXPECT_EQ(net->weights.size(), 5u);  // four records and the shared zero bias

    const Tensor& w = net->weights.at("w");
    EXPECT_EQ(w.data, t.weight_records[0].data);
    EXPECT_TRUE(w.data_external);
    EXPECT_EQ(w.layout, NCHW);
    EXPECT_EQ(w.n, 4);
    EXPECT_EQ(w.c, 3);
    const Tensor& b = net->weights.at("b");
    EXPECT_EQ(b.half_data, t.weight_records[1].data);
    EXPECT_TRUE(b.half_external);
    // Building only attaches the half array; the float buffer stays null until prepare widens the
    // values.
    EXPECT_EQ(b.data, nullptr);
    const Tensor& nothing = net->weights.at("nothing");
    // A record without data still yields a tensor with its shape and layout.
    EXPECT_EQ(nothing.half_data, nullptr);
    EXPECT_EQ(nothing.data, nullptr);
    EXPECT_EQ(nothing.h, 3);
    EXPECT_EQ(nothing.layout, NHWC);
    const Tensor& u8 = net->weights.at("bytes");
    EXPECT_EQ(u8.u8_data, bytes);
    EXPECT_TRUE(u8.u8_external);

    EXPECT_EQ(net->input_names, std::vector<std::string>{"img"});
    EXPECT_EQ(net->output_names, std::vector<std::string>{"prob"});
    const Tensor& img = net->activations.at("img");
    EXPECT_EQ(img.n, 1);
    EXPECT_EQ(img.h, 6);
    EXPECT_EQ(img.w, 7);
    EXPECT_EQ(img.c, 3);
    EXPECT_EQ(img.layout, NHWC);

    // The unregistered layer is left out; indices follow the list.
    ASSERT_EQ(net->layers.size(), 2u);
    EXPECT_EQ(net->layers[0]->name, "c0");
    EXPECT_EQ(net->layers[1]->name, "sm");
    // sm is the third record but gets index 1, because the skipped layer uses up no index.
    EXPECT_EQ(net->layers[1]->index, 1);
    // The graph pass ran: shapes are inferred.
    EXPECT_EQ(net->activations.at("prob").c, 4);
    // Height 6 comes from img and the 4 channels from the first dimension of w; Softmax passes
    // both on.
    EXPECT_EQ(net->activations.at("prob").h, 6);
    EXPECT_FALSE(net->prepared);
}

TEST(NetBuild, TwoBuildsShareTheStaticArrays) {
    ModelTables t;
    t.weight("w", 2, 1, 1, 2, {1.f, 2.f, 3.f, 4.f});
    t.layer("c0", "Conv", {"in", "out"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    const NetDescription d = t.description("in", 1, 2, 2, 2, "out");
    std::unique_ptr<Net> a = build_quiet(d);
    std::unique_ptr<Net> b = build_quiet(d);
    EXPECT_EQ(a->weights.at("w").data, b->weights.at("w").data);
    // Each net has its own Tensor objects, though their data pointers are equal.
    EXPECT_NE(&a->weights.at("w"), &b->weights.at("w"));
    EXPECT_NE(a->layers[0], b->layers[0]);
    // The zero bias is allocated per net, unlike the table arrays.
    EXPECT_NE(a->weights.at(kDummyZeroTensorName).data, b->weights.at(kDummyZeroTensorName).data);
    a.reset();  // destroying one leaves the other and the arrays intact
    EXPECT_EQ(b->weights.at("w").data[3], 4.f);
}

TEST(NetBuild, InputAndOutputDeclaredOnce) {
    ModelTables t;
    t.layer("sm", "Softmax", {"io", "io2"});
    NetDescription d = t.description("io", 1, 1, 1, 3, "io");
    std::unique_ptr<Net> net = build_quiet(d);
    // Comparing the whole vector also catches a duplicate entry, which a lookup by name would
    // miss.
    EXPECT_EQ(net->input_names, std::vector<std::string>{"io"});
    EXPECT_EQ(net->output_names, std::vector<std::string>{"io"});
}

TEST(NetBuild, EmptyDescription) {
    std::unique_ptr<Net> net = build_quiet(NetDescription{});
    EXPECT_TRUE(net->layers.empty());
    EXPECT_EQ(net->weights.size(), 1u);
    // With no records or names given, the description's defaults still declare an input.
    EXPECT_EQ(net->input_names, std::vector<std::string>{"input_1"});
    EXPECT_EQ(net->activations.at("input_1").h, 224);
}

}  // namespace
