#include <cstdio>
#include <new>

#include "image/image_desc.h"
#include "libTavroAI/net.h"
#include "model/embedded_model.h"
#include "modules/content_inspect/jh_mobile.h"

using TAVRO_IMAGE::ImageDesc;

void NsfwMobileDeleter::operator()(TAVRO_ZOVUVIDE::Net* net) const { delete net; }

ZOVuvideImpl::ZOVuvideImpl() : net(nullptr, NsfwMobileDeleter()) {}

ZOVuvideImpl::~ZOVuvideImpl() = default;

bool ZOVuvideImpl::init(const void* model) {
    // Release the previous network before building the next one, so two
    // full sets of weights never coexist.
    net.reset();
    // If the shared_ptr cannot allocate its control block, it passes the new network to the
    // deleter before the exception leaves, so nothing leaks.
    net.reset(TAVRO_ZOVUVIDE::create_embedded_net(model), NsfwMobileDeleter());
    return net != nullptr;
}

bool ZOVuvideImpl::run(const uint8_t* rgb, float* scores) {
    if (!net) return false;
    return net->classify_image(rgb, scores) == 0;
}

bool ZOVuvideImpl::process(I420Frame frame, float* scores) {
    if (!net) return false;

    // I420 stores (width + 1) / 2 chroma samples per row (written without the
    // addition so that no width can overflow); the scaler reads all of them.
    const int32_t chroma_w = frame.width - frame.width / 2;
    if (frame.y_stride < frame.width || frame.uv_stride < chroma_w) {
        std::printf("stride should be larger than input w, pls check\n");
        return false;
    }
    if (frame.u == nullptr || frame.v == nullptr || frame.y == nullptr || frame.width <= 0 ||
        frame.height <= 0) {
        std::printf("input is invalid or initialization failed, pls check\n");
        return false;
    }

    // The image library takes non-const plane pointers for sources too; it
    // only reads them.
    const ImageDesc src = TAVRO_IMAGE::i420_desc(const_cast<uint8_t*>(frame.y), frame.y_stride,
                                                 const_cast<uint8_t*>(frame.u), frame.uv_stride,
                                                 const_cast<uint8_t*>(frame.v), frame.uv_stride, frame.width,
                                                 frame.height);
    const ImageDesc scaled = TAVRO_IMAGE::i420_desc(image + kYOffset, kSize, image + kUOffset, kChromaSize,
                                                    image + kVOffset, kChromaSize, kSize, kSize);

    if (TAVRO_IMAGE::resize(&src, &scaled, TAVRO_IMAGE::kFilterBilinear) != 0) {
        std::printf("resize failed, pls check\n");
        return false;
    }

    ImageDesc rgb{};
    rgb.plane[0] = image + kRgbOffset;
    rgb.width[0] = kSize;
    rgb.height[0] = kSize;
    rgb.stride[0] = kRgbStride;
    rgb.format = TAVRO_IMAGE::kFormatPacked3_0;
    if (TAVRO_IMAGE::convert(&scaled, &rgb, TAVRO_IMAGE::I420_TO_RGB) != 0) {
        std::printf("COLOR_YUV2BGR_I420 failed, pls check\n");
        return false;
    }

    return run(image + kRgbOffset, scores);
}

std::string ZOVuvideImpl::version() { return "Unknown version(only for test)"; }
