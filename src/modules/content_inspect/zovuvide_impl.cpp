/*
 * Turns one I420 frame into class scores with a network built from the embedded tables. A frame
 * goes through process, which checks it, scales it into the Y, U and V areas of image, converts
 * those into the RGB area of the same buffer and passes that on to run. Both calls return false
 * until init has built the network.
 */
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
    const int32_t chroma_h = frame.height - frame.height / 2;
    // A negative width can get past this test, since -4 is below a stride of 0; the sign test that
    // follows stops it before a pixel is read.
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
    ImageDesc src{};
    src.plane[0] = const_cast<uint8_t*>(frame.y);
    src.plane[1] = const_cast<uint8_t*>(frame.u);
    src.plane[2] = const_cast<uint8_t*>(frame.v);
    src.width[0] = frame.width;
    src.width[1] = src.width[2] = chroma_w;
    src.height[0] = frame.height;
    src.height[1] = src.height[2] = chroma_h;
    src.stride[0] = frame.y_stride;
    src.stride[1] = src.stride[2] = frame.uv_stride;
    src.format = TAVRO_IMAGE::kFormatI420;

    ImageDesc scaled{};
    scaled.plane[0] = image + kYOffset;
    scaled.plane[1] = image + kUOffset;
    scaled.plane[2] = image + kVOffset;
    scaled.width[0] = scaled.height[0] = scaled.stride[0] = kSize;
    scaled.width[1] = scaled.height[1] = scaled.stride[1] = kChromaSize;
    scaled.width[2] = scaled.height[2] = scaled.stride[2] = kChromaSize;
    scaled.format = TAVRO_IMAGE::kFormatI420;

    if (TAVRO_IMAGE::resize(&src, &scaled, TAVRO_IMAGE::kFilterBilinear) != 0) {
        std::printf("resize failed, pls check\n");
        return false;
    }

    ImageDesc rgb{};
    // RGB fills bytes 0 to 150527 and the scaled planes start at 150528, so the conversion does
    // not overwrite its own source.
    rgb.plane[0] = image + kRgbOffset;
    rgb.width[0] = kSize;
    rgb.height[0] = kSize;
    rgb.stride[0] = kRgbStride;
    rgb.format = TAVRO_IMAGE::kFormatPacked3_0;
    if (TAVRO_IMAGE::convert(&scaled, &rgb, TAVRO_IMAGE::I420_TO_RGB) != 0) {
        std::printf("COLOR_YUV2BGR_I420 failed, pls check\n");
        return false;
    }

    // Only this step receives scores; the earlier returns leave the caller's array as it was.
    return run(image + kRgbOffset, scores);
}

std::string ZOVuvideImpl::version() { return "Unknown version(only for test)"; }
