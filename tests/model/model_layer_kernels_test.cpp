// At the processor's own level, every layer of the embedded model that runs
// takes a vector or hand-tuned kernel; only the softmax keeps its one scalar
// computation (it has no vector form).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libTavroAI/net.h"
#include "model/embedded_model.h"
#include "model/model_test_support.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ModelKernels, NativeLevelRunsNoReferenceKernelButTheSoftmax) {
    std::unique_ptr<Net> net(create_embedded_net());
    ASSERT_TRUE(net != nullptr);
    const std::vector<model_test::SyntheticImage> images = model_test::synthetic_images();
    float scores[3];
    net->classify_image(images.back().rgb.data(), scores);
    int checked = 0;
    for (Layer* l : net->layers) {
        if (l->removed || l->skip_once) continue;
        const std::string kernel = l->last_kernel != nullptr ? l->last_kernel : "nothing";
        if (l->type == "Softmax") {
            EXPECT_EQ("softmax_reference", kernel);
            continue;
        }
        ++checked;
        EXPECT_FALSE(ends_with(kernel, "_reference") || kernel == "depthwise_conv_scalar" || kernel == "nothing")
            << l->type << " " << l->name << " ran " << kernel;
    }
    EXPECT_GT(checked, 40);
}

}  // namespace
