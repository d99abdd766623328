// Fuzz target: the inspect command's frame readers on arbitrary byte
// streams. The first byte picks the YUV4MPEG2 reader or the raw I420 reader
// (frame size from the next two bytes); the rest is the stream, read as a
// file. Every run ends in an error with a message or at the end of the
// stream, after at most the frames the stream holds.
#include <cstdio>
#include <cstdlib>

#include "frame_source.h"

using tavro_inspect::FrameSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool raw = data[0] >= 224;
    size_t skip = raw ? 3 : 1;
    if (size < skip) return 0;
    // fmemopen needs a non-empty buffer; an empty stream is /dev/null.
    FILE* f = size > skip ? fmemopen(const_cast<uint8_t*>(data + skip), size - skip, "rb") : std::fopen("/dev/null", "rb");
    if (f == nullptr) std::abort();
    const int64_t stream_bytes = static_cast<int64_t>(size - skip);
    FrameSource::Status status = FrameSource::Status::kEnd;
    int64_t frames = 0;
    if (raw) {
        const int32_t w = 1 + data[1] % 64, h = 1 + data[2] % 64;
        tavro_inspect::RawI420Source src(f, w, h, 25, 1, stream_bytes);
        while ((status = src.next()) == FrameSource::Status::kFrame) ++frames;
        if (status == FrameSource::Status::kError && src.error().empty()) std::abort();
        if (frames > 0 && static_cast<size_t>(frames) * tavro_inspect::i420_frame_bytes(w, h) > size) std::abort();
    } else {
        tavro_inspect::Y4mSource src(f, stream_bytes);
        if (!src.open()) {
            if (src.error().empty()) std::abort();
        } else {
            const auto& info = src.info();
            if (info.width < 1 || info.height < 1 || info.width > tavro_inspect::kMaxDimension ||
                info.height > tavro_inspect::kMaxDimension || info.fps_num < 1 || info.fps_den < 1)
                std::abort();
            while ((status = src.next()) == FrameSource::Status::kFrame) {
                // Every byte of the frame is there to read.
                const uint8_t* p = src.frame();
                const size_t bytes = tavro_inspect::i420_frame_bytes(info.width, info.height);
                volatile uint8_t sum = 0;
                for (size_t i = 0; i < bytes; i += 4096) sum = sum + p[i];
                sum = sum + p[bytes - 1];
                ++frames;
            }
            if (status == FrameSource::Status::kError && src.error().empty()) std::abort();
        }
    }
    std::fclose(f);
    return 0;
}
