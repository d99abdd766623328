/*
 * Gives kernel tests memory that exposes stray reads and writes, and builds the activation that
 * may follow a layer. A SlackGuardedBuffer is one mapping whose last page stays inaccessible; a
 * TensorGuard points tensors at such buffers and keeps them mapped while it lives. Inputs must be
 * guarded before outputs, since an in-place tensor is moved only on its first call and must keep
 * its values. The margins are read back after the kernel has run.
 */
#include "support/kernel_harness.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "libTavroAI/simd/activation.h"
#include "support/page_memory.h"

namespace tavro_test {
using namespace TAVRO_ZOVUVIDE;

namespace {
constexpr uint8_t kCanary = 0xA5;
}  // namespace

SlackGuardedBuffer::SlackGuardedBuffer(size_t bytes, uint8_t fill) : bytes_(bytes), fill_(fill) {
    const size_t page = page_size();
    // 64 bytes of front margin, the data, 64..127 bytes of tail, the guard.
    const size_t usable = (64 + bytes + 128 + page - 1) / page * page;
    map_bytes_ = usable + page;
    void* m = map_pages(map_bytes_);
    if (m == nullptr) return;
    map_ = static_cast<uint8_t*>(m);
    uint8_t* guard = map_ + usable;
    // Only the first `usable` bytes are opened; the last page keeps the no-access state it was
    // mapped with and becomes the guard. On failure map_ goes back to null so the destructor does
    // not unmap twice.
    if (!protect_pages(map_, usable, true)) {
        unmap_pages(map_, map_bytes_);
        map_ = nullptr;
        return;
    }
    std::memset(map_, fill, usable);
    const uintptr_t end_limit = reinterpret_cast<uintptr_t>(guard) - 64;
    // Rounding down to 64 adds at most 63 bytes to the 64 already held back. With 4096-byte pages
    // and 100 bytes, usable is 4096, guard - 164 rounds to guard - 192, and the data ends 92 bytes
    // before the guard.
    data_ = reinterpret_cast<uint8_t*>((end_limit - bytes) & ~uintptr_t(63));
}

SlackGuardedBuffer::~SlackGuardedBuffer() {
    if (map_ != nullptr) unmap_pages(map_, map_bytes_);
}

bool SlackGuardedBuffer::margins_intact() const {
    if (map_ == nullptr) return false;
    const uint8_t* guard = map_ + map_bytes_ - page_size();
    for (const uint8_t* p = map_; p < data_; ++p)
        if (*p != fill_) return false;
    for (const uint8_t* p = data_ + bytes_; p < guard; ++p)
        if (*p != fill_) return false;
    return true;
}

void TensorGuard::guard_input(Tensor& t) {
    if (!moved_.insert(&t).second) return;
    const int64_t count = t.element_count();
    if (count <= 0) return;
    if (t.data != nullptr) {
        // Zero margins: the slack after a tensor reads as zeros.
        auto buf = std::make_unique<SlackGuardedBuffer>(size_t(count) * sizeof(float), 0);
        std::memcpy(buf->data(), t.data, size_t(count) * sizeof(float));
        // The copy above must come first, since this frees its source. An external buffer belongs
        // to someone else and is left alone.
        if (!t.data_external) tensor_buffer_free(t.data);
        t.data = static_cast<float*>(buf->data());
        t.data_external = true;
        entries_.push_back({t.name, false, std::move(buf)});
    }
    if (t.u8_data != nullptr) {
        auto buf = std::make_unique<SlackGuardedBuffer>(size_t(count), 0);
        std::memcpy(buf->data(), t.u8_data, size_t(count));
        if (!t.u8_external) tensor_buffer_free(t.u8_data);
        t.u8_data = static_cast<uint8_t*>(buf->data());
        t.u8_external = true;
        entries_.push_back({t.name, false, std::move(buf)});
    }
}

void TensorGuard::guard_output(Tensor& t) {
    if (!moved_.insert(&t).second) return;  // in place: already guarded as an input
    const int64_t count = t.element_count();
    if (count <= 0) return;
    auto buf = std::make_unique<SlackGuardedBuffer>(size_t(count) * sizeof(float), kCanary);
    float* d = static_cast<float*>(buf->data());
    // Overwrites the canary inside the tensor only, so the margins keep it.
    for (int64_t i = 0; i < count; ++i) d[i] = std::numeric_limits<float>::quiet_NaN();
    if (t.data != nullptr && !t.data_external) tensor_buffer_free(t.data);
    t.data = d;
    t.data_external = true;
    t.layout = NHWC;
    entries_.push_back({t.name, true, std::move(buf)});
}

std::string TensorGuard::broken_margins() const {
    std::string broken;
    // Input entries are skipped, and so is an in-place tensor, which was recorded as an input.
    for (const Entry& e : entries_)
        if (e.output && !e.buffer->margins_intact()) broken += (broken.empty() ? "" : ", ") + e.tensor;
    return broken;
}

std::string fused_spec_name(const FusedSpec& f) {
    switch (f.kind) {
        case 0: return "plain";
        case core::kActRelu: return "relu";
        // The limit is cut to an integer: 6.0 gives clip6, and -1 gives clip_1.
        case core::kActClippedRelu: return "clip" + legal_test_name(std::to_string(int(f.param)));
        case core::kActLeakyRelu: return "leaky";
        case core::kActHardSwish: return "hswish";
        default: return "kind" + std::to_string(f.kind);
    }
}

std::vector<FusedSpec> fusable_specs() {
    return {{0, 0.f},
            {core::kActRelu, 0.f},
            {core::kActClippedRelu, 6.f},
            {core::kActLeakyRelu, 0.1f},
            {core::kActHardSwish, 0.f}};
}

namespace detail {

std::unique_ptr<core::Activation> attach_activation(LayerFixture& fx, Layer& layer, const FusedSpec& spec) {
    if (spec.kind == 0 || layer.outputs.empty()) return nullptr;
    const std::string name = layer.outputs[0]->name;
    // In place on the layer's output: the activation joins the producer's
    // fused list, as the graph pass leaves it.
    auto act = fx.make<simd::Activation>("Activation", {name.c_str(), name.c_str()}, {}, {spec.kind}, spec.param);
    return std::unique_ptr<core::Activation>(act.release());
}

// No activation counts as success, so callers need not test for null.
bool run_activation(core::Activation* act) { return act == nullptr || act->forward_reference(); }

}  // namespace detail

std::string legal_test_name(std::string s) {
    for (char& ch : s)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) ch = '_';
    return s;
}

}  // namespace tavro_test
