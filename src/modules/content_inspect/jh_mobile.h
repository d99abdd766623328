// The content inspector: one decoded I420 frame in, three class scores out.
//
// The inspector scales the frame to the network's input size (224 x 224,
// chroma 112 x 112; libTavroAI/net_input.h) into its own buffer, converts that
// to packed R, G, B bytes in the same buffer and hands the pixels to its
// network. Its buffers live as long as it does, and so do the convolution
// kernels' padded bias and scratch, kept in their layers from frame to frame;
// per frame only the scaler's rows and column plan are taken and freed again
// within the call. One inspector serves one thread at a time; separate
// inspectors are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libTavroAI/net_input.h"

namespace TAVRO_ZOVUVIDE {
class Net;
}

// The host's description of one decoded frame (40 bytes, passed by value).
struct I420Frame {
    const uint8_t* y;   // luma plane
    const uint8_t* u;   // first chroma plane
    const uint8_t* v;   // second chroma plane
    int32_t width;      // luma width in pixels
    int32_t height;     // luma height in pixels
    int32_t y_stride;   // bytes per luma row
    int32_t uv_stride;  // bytes per chroma row (both chroma planes)
};
static_assert(sizeof(I420Frame) == 40, "I420Frame is 40 bytes");

class ZOVuvideInterface {
public:
    virtual ~ZOVuvideInterface() = default;
    // Builds the network; `model` is opaque and unused (the model is embedded).
    virtual bool init(const void* model) = 0;
    // Classifies the network's input, 224 x 224 packed R, G, B bytes (672 per
    // row), into scores[0..2]. False, with the scores untouched, when there is
    // no network or it failed (its preparation or a layer).
    virtual bool run(const uint8_t* rgb, float* scores) = 0;
    // Scales, converts and classifies one frame into scores[0..2].
    virtual bool process(I420Frame frame, float* scores) = 0;
    virtual std::string version() = 0;
};

// Destroys a Net through its virtual destructor; null is ignored.
struct NsfwMobileDeleter {
    void operator()(TAVRO_ZOVUVIDE::Net* net) const;
};

class ZOVuvideImpl : public ZOVuvideInterface {
public:
    // The network's input size and the layout of `image`.
    static constexpr int32_t kSize = TAVRO_ZOVUVIDE::kNetInputSide;
    static constexpr int32_t kChromaSize = kSize / 2;
    static constexpr int32_t kRgbStride = TAVRO_ZOVUVIDE::kNetInputRowBytes;
    static constexpr size_t kRgbOffset = 0;                                   // 224 x 224 x 3, stride 672
    static constexpr size_t kYOffset = kRgbOffset + size_t{kRgbStride} * kSize;  // 224 x 224, stride 224
    static constexpr size_t kUOffset = kYOffset + size_t{kSize} * kSize;        // 112 x 112, stride 112
    static constexpr size_t kVOffset = kUOffset + size_t{kChromaSize} * kChromaSize;
    static constexpr size_t kImageBytes = kVOffset + size_t{kChromaSize} * kChromaSize;

    ZOVuvideImpl();
    ~ZOVuvideImpl() override;
    ZOVuvideImpl(const ZOVuvideImpl&) = delete;
    ZOVuvideImpl& operator=(const ZOVuvideImpl&) = delete;

    bool init(const void* model) override;
    bool run(const uint8_t* rgb, float* scores) override;
    bool process(I420Frame frame, float* scores) override;
    std::string version() override;

    // Scratch for one frame: RGB image, then the scaled Y, U and V planes.
    // Left uninitialised; every frame overwrites what it reads.
    uint8_t image[kImageBytes];
    std::shared_ptr<TAVRO_ZOVUVIDE::Net> net;
};

static_assert(ZOVuvideImpl::kImageBytes == 225792, "inspector image area");
static_assert(ZOVuvideImpl::kYOffset == 150528 && ZOVuvideImpl::kUOffset == 200704 &&
                  ZOVuvideImpl::kVOffset == 213248,
              "inspector sub-image offsets");
