// Frame sources for the inspect command: YUV4MPEG2 streams, raw I420 files
// and the embedded synthetic clip. Every source yields tightly packed I420
// frames (Y, then U, then V; chroma (w + 1) / 2 x (h + 1) / 2) into one
// buffer that it owns and reuses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tavro_inspect {

// Largest accepted frame width or height.
constexpr int32_t kMaxDimension = 16384;

struct StreamInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps_num = 25;  // frame rate as a fraction
    int32_t fps_den = 1;
    int64_t frame_count = -1;  // -1 when not known in advance
};

// Bytes of one tightly packed I420 frame; 0 for non-positive sizes.
size_t i420_frame_bytes(int32_t width, int32_t height);

// A frame's bytes. resize() leaves them uninitialised: a frame buffer is
// always overwritten by the read that fills it, and a large one is touched
// (made resident) only as far as data actually arrives. Throws
// std::bad_alloc when the memory cannot be had.
class FrameBuffer {
public:
    void resize(size_t bytes) {
        if (bytes == size_) return;
        bytes_.reset();
        size_ = 0;
        bytes_.reset(new uint8_t[bytes]);
        size_ = bytes;
    }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return bytes_[i]; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

class FrameSource {
public:
    enum class Status { kFrame, kEnd, kError };

    virtual ~FrameSource() = default;
    const StreamInfo& info() const { return info_; }
    // Reads the next frame into frame(). kError leaves a message in error().
    virtual Status next() = 0;
    // Moves past the next frame without producing it (frame() may be stale
    // then); sources that convert frames leave the conversion out.
    virtual Status skip() { return next(); }
    const uint8_t* frame() const { return frame_.data(); }
    const std::string& error() const { return error_; }
    // Presentation time in seconds of the frame last read or skipped when
    // the stream carries one, else negative (the caller counts frames at the
    // frame rate).
    double timestamp() const { return timestamp_; }

protected:
    Status fail(std::string message);
    // Sizes frame() for `bytes`; false with a message when memory runs out
    // (a header may ask for up to 16384 x 16384 pixels).
    bool allocate_frame(size_t bytes);
    // Reads frame `index` of `bytes` bytes from `in` into frame(), making the
    // buffer only once the frame's first byte has arrived. kEnd when not a
    // byte arrived (and nothing failed); kError with a message for a read
    // error, a truncated frame or a buffer that cannot be made.
    Status read_frame(FILE* in, size_t bytes, int64_t index);
    StreamInfo info_;
    FrameBuffer frame_;
    std::string error_;
    double timestamp_ = -1;
};

// An open input stream: stdin for "-", else a file opened for reading.
// Closes what it opened.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // False with a message when the file cannot be opened.
    bool open(const std::string& path, std::string* error);
    FILE* get() const { return file_; }
    // Size in bytes of a regular file, or -1 (pipes, terminals, stdin).
    int64_t regular_size() const { return size_; }

private:
    FILE* file_ = nullptr;
    bool owned_ = false;
    int64_t size_ = -1;
};

// YUV4MPEG2 with a 4:2:0 colour space (C420, C420jpeg, C420paldv, C420mpeg2,
// or no C tag). `file_size` (-1 if unknown) gives the frame count estimate.
class Y4mSource : public FrameSource {
public:
    explicit Y4mSource(FILE* in, int64_t file_size = -1) : in_(in), file_size_(file_size) {}
    // Parses the stream header; false with a message in error().
    bool open();
    Status next() override;

private:
    bool parse_header(const std::string& line);
    FILE* in_;
    int64_t file_size_;
    int64_t frames_read_ = 0;
};

// Raw I420 frames of a given size, back to back.
class RawI420Source : public FrameSource {
public:
    RawI420Source(FILE* in, int32_t width, int32_t height, int32_t fps_num, int32_t fps_den,
                  int64_t file_size = -1);
    Status next() override;

private:
    FILE* in_;
    size_t frame_bytes_;
    int64_t frames_read_ = 0;
};

// A short in-memory clip of moving colour bars over a gradient.
class SyntheticSource : public FrameSource {
public:
    static constexpr int32_t kWidth = 320, kHeight = 240, kFrames = 24;
    SyntheticSource();
    Status next() override;

private:
    int32_t index_ = 0;
};

}  // namespace tavro_inspect
