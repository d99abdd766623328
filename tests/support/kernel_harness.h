// Kernel check harness: a layer's selected kernel against its reference
// kernel, on the same inputs, with memory faults made loud.
//
// Each check builds the layer twice from the same seeded fixture contents
// (weights are packed in place on first use, so the two runs never share a
// weight tensor). The reference copy runs its reference computation. The
// tested copy runs forward() under a narrowed CPU level, with every input
// and output tensor moved into guarded memory:
//   - the buffer ends 64..127 bytes before an inaccessible page, so a read
//     past the 64 bytes of slack the buffer rule allows faults;
//   - outputs start filled with NaN, so an output value a kernel forgets to
//     write fails the comparison;
//   - the bytes after an output's last element, and the 64 bytes before its
//     first, hold a canary that must be intact afterwards (nothing is written
//     outside the tensor, not even into the slack).
// A fused activation (kind 1, 2 or 6, or any other kind, which must not be
// fused) is attached in place to the output of both copies; it runs as its
// own layer wherever the kernel did not claim it, as the network's run would.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/run_env.h"
#include "support/compare.h"
#include "support/cpu_levels.h"
#include "support/layer_fixture.h"

namespace tavro_test {

// Memory whose usable part ends 64..127 bytes (the slack tensors may read)
// before an inaccessible page, 64-byte aligned, with canary margins. (The
// byte-exact guard of support/guarded_buffer.h has no slack and no alignment.)
class SlackGuardedBuffer {
public:
    // `bytes` usable bytes, 64-byte aligned, ending 64..127 bytes before the
    // guard page; the rest of the mapping is filled with `fill`.
    SlackGuardedBuffer(size_t bytes, uint8_t fill);
    ~SlackGuardedBuffer();
    SlackGuardedBuffer(const SlackGuardedBuffer&) = delete;
    SlackGuardedBuffer& operator=(const SlackGuardedBuffer&) = delete;

    void* data() const { return data_; }
    size_t size() const { return bytes_; }
    // Whether every byte outside [data, data + size) still holds `fill`.
    bool margins_intact() const;

private:
    uint8_t* map_ = nullptr;
    size_t map_bytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
    uint8_t fill_ = 0;
};

// Guarded copies of tensors' buffers; owns them for as long as it lives.
class TensorGuard {
public:
    // Inputs keep their values and get zeroed slack. Outputs that are not
    // also inputs start as NaN with a canary around them. Each tensor is
    // moved once, whatever role it plays (in-place layers).
    void guard_input(TAVRO_ZOVUVIDE::Tensor& t);
    void guard_output(TAVRO_ZOVUVIDE::Tensor& t);
    // Empty when every output canary is intact, else which tensor broke it.
    std::string broken_margins() const;

private:
    struct Entry {
        std::string tensor;
        bool output;
        std::unique_ptr<SlackGuardedBuffer> buffer;
    };
    std::vector<Entry> entries_;
    std::set<const TAVRO_ZOVUVIDE::Tensor*> moved_;
};

// A run environment for tests: back end 2, no feature lines printed.
class TestRunEnv : public TAVRO_ZOVUVIDE::core::RunEnv {
public:
    explicit TestRunEnv(bool half = false) { fp16 = half; }
    int32_t backend_id() const override { return 2; }
};

struct FusedSpec {
    int32_t kind = 0;  // 0: no activation follows
    float param = 0.f;  // record slot 16: clip_max and alpha
};
std::string fused_spec_name(const FusedSpec& f);  // "relu", "clip6", "leaky0p1", "hswish", ...
// No activation, and each kind the kernels fuse (1, 2 with 6, 6 with 0.1),
// plus hard swish, which no kernel may fuse.
std::vector<FusedSpec> fusable_specs();

struct KernelCheck {
    std::string what;               // case name for messages
    CpuLevel level = CpuLevel::kAvx2Fma;
    bool fp16 = false;              // the environment's half-precision flag
    FusedSpec fused;
    const char* expect_kernel = nullptr;  // when set, last_kernel must equal it
    float rel = 1e-5f;
    float abs_floor = 1e-5f;
};

// Builds the layer inside `fx` (inputs, weights and the layer itself) and
// returns it; called once per copy with equal fixture seeds.
template <class L>
using LayerBuilder = std::function<std::unique_ptr<L>(LayerFixture& fx)>;

namespace detail {
std::unique_ptr<TAVRO_ZOVUVIDE::core::Activation> attach_activation(LayerFixture& fx, TAVRO_ZOVUVIDE::Layer& layer,
                                                                    const FusedSpec& spec);
// Runs the activation unless the producer claimed it (skip_once).
bool run_activation(TAVRO_ZOVUVIDE::core::Activation* act);
}  // namespace detail

// The check itself; `reference` runs the reference computation of the layer.
// Call TAVRO_REQUIRE_CPU_LEVEL(c.level) first so a level the machine lacks is
// skipped, never passed.
template <class L>
void check_kernel(const KernelCheck& c, const LayerBuilder<L>& build, const std::function<bool(L&)>& reference) {
    // Reference copy.
    LayerFixture ref_fx;
    std::unique_ptr<L> ref = build(ref_fx);
    ASSERT_TRUE(ref != nullptr) << c.what;
    auto ref_act = detail::attach_activation(ref_fx, *ref, c.fused);
    ASSERT_TRUE(reference(*ref)) << c.what << ": reference kernel failed";
    ASSERT_TRUE(detail::run_activation(ref_act.get())) << c.what;
    const std::vector<float> expected = values_of(*ref->outputs[0]);

    // Tested copy, in guarded memory.
    LayerFixture fx;
    std::unique_ptr<L> layer = build(fx);
    ASSERT_TRUE(layer != nullptr) << c.what;
    auto act = detail::attach_activation(fx, *layer, c.fused);
    TensorGuard guard;
    for (TAVRO_ZOVUVIDE::Tensor* t : layer->inputs) guard.guard_input(*t);
    for (TAVRO_ZOVUVIDE::Tensor* t : layer->outputs) guard.guard_output(*t);
    TestRunEnv env(c.fp16);
    bool ok;
    {
        ScopedCpuLevel level(c.level);
        ok = layer->forward(&env);
    }
    ASSERT_TRUE(ok) << c.what << ": kernel " << (layer->last_kernel ? layer->last_kernel : "?") << " failed";
    if (c.expect_kernel != nullptr) {
        EXPECT_STREQ(c.expect_kernel, layer->last_kernel) << c.what;
    }
    EXPECT_EQ("", guard.broken_margins()) << c.what << ": kernel " << layer->last_kernel
                                          << " wrote outside its output";
    ASSERT_TRUE(detail::run_activation(act.get())) << c.what;
    TAVRO_ZOVUVIDE::Tensor& out = *layer->outputs[0];
    ASSERT_EQ(int64_t(expected.size()), out.element_count()) << c.what;
    const float* actual = out.float_data(TAVRO_ZOVUVIDE::NHWC);
    EXPECT_TRUE(floats_close(c.what + " [" + (layer->last_kernel ? layer->last_kernel : "?") + "]",
                             expected.data(), actual, expected.size(), c.rel, c.abs_floor));
}

// gtest-legal parameter names: letters, digits and underscores only.
std::string legal_test_name(std::string s);

}  // namespace tavro_test
