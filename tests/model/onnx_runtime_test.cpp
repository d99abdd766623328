// The embedded model exported as ONNX (tools/model/export_onnx.py) and run by
// ONNX Runtime gives the engine's scores on fixed images. Needs
// /usr/bin/python3 with onnx, node, and onnxruntime-node in
// tools/model/ort/node_modules (scripts/deps.sh installs them); skipped, with
// the reason, when one is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libTavroAI/net.h"
#include "model/embedded_model.h"
#include "model/model_test_support.h"

using namespace TAVRO_ZOVUVIDE;

namespace {

// std::system gives 0 only when the shell started and the command exited with status 0, so a
// missing program, a non-zero exit and a death by signal all come back as false.
bool shell_ok(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::string source_dir() { return TAVRO_SOURCE_ROOT; }

}  // namespace

// The images go out as one headerless file of raw RGB bytes and the scores come back as lines of
// text, so the order of the images is the only link between a score line and its image.
TEST(OnnxRuntime, ExportedModelAgreesWithTheEngineWithin1e5) {
#ifdef _WIN32
    GTEST_SKIP() << "the tools and ONNX Runtime run on the build machine";
#endif
    const std::string root = source_dir();
    const std::string modules = root + "/tools/model/ort/node_modules";
    // Importing the modules is the probe itself: python exits non-zero when either onnx or numpy
    // cannot be loaded.
    if (!shell_ok("/usr/bin/python3 -c 'import onnx, numpy' >/dev/null 2>&1"))
        GTEST_SKIP() << "no onnx module for /usr/bin/python3 (Debian: python3-onnx)";
    if (!shell_ok("command -v node >/dev/null 2>&1")) GTEST_SKIP() << "no node to run onnxruntime-node";
    if (!shell_ok("test -d '" + modules + "/onnxruntime-node'"))
        GTEST_SKIP() << "onnxruntime-node is not installed in " << modules << " (scripts/deps.sh installs it)";

    // The process id keeps the files of test runs going on at the same time apart.
    const std::string base = ::testing::TempDir() + "tavro_ort_" + std::to_string(getpid());
    const std::string model = base + ".onnx", images = base + ".rgb", scores_file = base + ".txt";
    ASSERT_TRUE(shell_ok("/usr/bin/python3 '" + root + "/tools/model/export_onnx.py' '" + model + "' 2>/dev/null"));
    const auto synthetic = model_test::synthetic_images();
    {
        // The inner block closes the stream, which flushes the last bytes before node opens the
        // file.
        std::ofstream out(images, std::ios::binary);
        for (const auto& im : synthetic)
            out.write(reinterpret_cast<const char*>(im.rgb.data()), static_cast<std::streamsize>(im.rgb.size()));
    }
    // The outcome is kept and asserted only after the files are removed, since a failed ASSERT
    // returns from the test at once and would leave them behind.
    const bool ran = shell_ok("node '" + root + "/tests/model/ort_scores.js' '" + model + "' '" + images + "' '" +
                              modules + "' >'" + scores_file + "'");
    std::ifstream in(scores_file);
    std::vector<std::vector<double>> runtime;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        // A line with fewer than three numbers leaves zeros in the remaining places.
        std::vector<double> s(3);
        fields >> s[0] >> s[1] >> s[2];
        runtime.push_back(s);
    }
    for (const std::string& f : {model, images, scores_file}) std::remove(f.c_str());
    ASSERT_TRUE(ran) << "onnxruntime-node failed on the exported model";
    // The loop below indexes both lists with the same i, so their lengths must agree first.
    ASSERT_EQ(runtime.size(), synthetic.size());

    std::unique_ptr<Net> net(create_embedded_net());
    ASSERT_NE(net, nullptr);
    double worst = 0;
    for (size_t i = 0; i < synthetic.size(); ++i) {
        float ours[3] = {0, 0, 0};
        ASSERT_EQ(net->classify_image(synthetic[i].rgb.data(), ours), 0);
        for (int k = 0; k < 3; ++k) {
            // The bound is absolute, and a miss does not end the loop, so every score is compared
            // and worst covers the whole set.
            EXPECT_NEAR(ours[k], runtime[i][k], 1e-5) << synthetic[i].name << " score " << k;
            worst = std::max(worst, std::abs(ours[k] - runtime[i][k]));
        }
    }
    std::printf("largest difference to ONNX Runtime over %zu images: %.3g\n", synthetic.size(), worst);
}
