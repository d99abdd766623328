// The activation plan on the embedded net: lifetimes never share bytes, the
// block is the peak of the live set, inputs and outputs keep their own
// buffers; the switches that read intermediate tensors keep a buffer per
// activation; a workspace serves the nets of one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <memory>
#include <set>
#include <vector>

#include "libTavroAI/activation_plan.h"
#include "libTavroAI/net.h"
#include "model/embedded_model.h"
#include "support/capture_stdout.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::StdoutCapture;

std::vector<uint8_t> grey_image() { return std::vector<uint8_t>(224 * 224 * 3, 128); }

std::unique_ptr<Net> run_once(bool keep, bool profile = false) {
    StdoutCapture quiet;
    std::unique_ptr<Net> net(create_embedded_net());
    net->keep_intermediates = keep;
    net->profile = profile;
    float s[3];
    net->classify_image(grey_image().data(), s);
    return net;
}

// Every tensor a running layer writes, other than the net's inputs and
// outputs.
std::set<const Tensor*> intermediates(const Net& net) {
    std::set<const Tensor*> out;
    for (const Layer* l : net.layers)
        if (!l->removed)
            for (const Tensor* t : l->outputs) out.insert(t);
    out.erase(&net.activations.at(net.output_names[0]));
    return out;
}

TEST(ActivationPlan, LifetimesNeverShareBytesAndTheBlockIsNearThePeak) {
    std::unique_ptr<Net> net = run_once(false);
    ASSERT_NE(net->activation_plan, nullptr);
    const ActivationPlan& plan = *net->activation_plan;
    const auto& regions = plan.regions();

    std::set<const Tensor*> planned;
    for (const auto& r : regions) planned.insert(r.tensor);
    EXPECT_EQ(planned, intermediates(*net)) << "every intermediate output is planned, nothing else";
    EXPECT_FALSE(planned.count(&net->activations.at("input_1")));

    for (size_t i = 0; i < regions.size(); ++i) {
        const auto& a = regions[i];
        EXPECT_EQ(a.offset % 64, 0u);
        EXPECT_LE(a.offset + a.value_bytes + 64, plan.block_bytes());
        EXPECT_GE(a.value_bytes, size_t(a.tensor->element_count()) * sizeof(float));
        for (size_t j = i + 1; j < regions.size(); ++j) {
            const auto& b = regions[j];
            if (a.last < b.first || b.last < a.first) continue;
            const bool apart = a.offset + a.value_bytes + 64 <= b.offset || b.offset + b.value_bytes + 64 <= a.offset;
            EXPECT_TRUE(apart) << a.tensor->name << " and " << b.tensor->name << " live together";
        }
    }
    // The peak: at every layer the bytes live then; the block cannot be
    // smaller than their largest sum, and placement leaves little over it.
    size_t peak = 0;
    for (size_t i = 0; i < net->layers.size(); ++i) {
        size_t live = 0;
        for (const auto& r : regions)
            if (r.first <= int32_t(i) && int32_t(i) <= r.last) live += r.value_bytes + 64;
        peak = std::max(peak, live);
    }
    EXPECT_GE(plan.block_bytes(), peak);
    EXPECT_LE(plan.block_bytes(), peak + peak / 10);
    EXPECT_LT(plan.block_bytes() * 3, plan.separate_bytes());
    // Bound: the tensors point into one block.
    for (const auto& r : regions) EXPECT_TRUE(r.tensor->data_external) << r.tensor->name;
}

// With keep_intermediates, or a diagnostic switch, every output has a buffer
// of its own after the run; turning a switch on later gives them back theirs.
TEST(ActivationPlan, SwitchesThatReadIntermediatesKeepABufferEach) {
    auto own_each = [](const Net& net) {
        std::set<const float*> seen;
        for (const Tensor* t : intermediates(net)) {
            if (t->data == nullptr || t->data_external || !seen.insert(t->data).second) return false;
        }
        return true;
    };
    EXPECT_TRUE(own_each(*run_once(true)));
    EXPECT_EQ(run_once(true)->activation_plan, nullptr);
    EXPECT_TRUE(own_each(*run_once(false, /*profile=*/true)));

    std::unique_ptr<Net> net = run_once(false);
    EXPECT_FALSE(own_each(*net));
    float planned[3], profiled[3];
    StdoutCapture quiet;
    net->classify_image(grey_image().data(), planned);
    net->debug_range = true;
    net->classify_image(grey_image().data(), profiled);
    EXPECT_TRUE(own_each(*net));
    EXPECT_EQ(std::memcmp(planned, profiled, sizeof planned), 0);
}

// The plan is made when the first frame's arena is sized, before the
// layers' preparation, and the first run uses that one; a planned tensor
// that grew or changed layout since makes it unfit (the run plans again).
TEST(ActivationPlan, APlanMadeAheadServesTheFirstRunWhileItFits) {
    StdoutCapture quiet;
    std::unique_ptr<Net> net(create_embedded_net());
    ASSERT_TRUE(net->prepare());
    const ActivationPlan* ahead = net->activation_plan;
    ASSERT_NE(ahead, nullptr);
    EXPECT_TRUE(ahead->still_fits());

    Tensor& t = *ahead->regions().front().tensor;
    struct Case {
        const char* what;
        void (*change)(Tensor&);
    };
    const Case cases[] = {
        {"twice the channels", [](Tensor& x) { x.c *= 2; }},
        {"twice the rows", [](Tensor& x) { x.h *= 2; }},
        {"another layout", [](Tensor& x) { x.layout = NCHW; }},
        {"swapped", [](Tensor& x) { x.swapped = true; }},
    };
    for (const Case& c : cases) {
        const int32_t h = t.h, c_ = t.c;
        const int layout = t.layout;
        c.change(t);
        EXPECT_FALSE(ahead->still_fits()) << c.what;
        t.h = h, t.c = c_, t.layout = decltype(t.layout)(layout), t.swapped = false;
        EXPECT_TRUE(ahead->still_fits()) << c.what;
    }

    float s[3];
    net->classify_image(grey_image().data(), s);
    EXPECT_EQ(net->activation_plan, ahead);
}

// Nets taking turns on one thread run in one workspace.
TEST(ActivationPlan, NetsOfOneThreadShareAWorkspace) {
    std::unique_ptr<Net> a = run_once(false), b = run_once(false);
    const size_t before = activation_workspace_stats().count;
    float s[3];
    for (int i = 0; i < 3; ++i) {
        a->classify_image(grey_image().data(), s);
        b->classify_image(grey_image().data(), s);
    }
    EXPECT_EQ(activation_workspace_stats().count, before);
    const auto& ra = a->activation_plan->regions().front();
    const auto& rb = b->activation_plan->regions().front();
    EXPECT_EQ(reinterpret_cast<const char*>(ra.tensor->data) - ra.offset,
              reinterpret_cast<const char*>(rb.tensor->data) - rb.offset);
}

}  // namespace
