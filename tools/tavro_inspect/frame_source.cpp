/*
 * Delivers video one frame at a time as packed 8-bit I420, from a YUV4MPEG2 stream, headerless raw
 * data or a clip drawn in code. A source describes the video in info_, and its next() refills the
 * one frame_ buffer, so a frame's data lasts only until the following call. Failures return kError
 * with the message in error_. Y4mSource needs a successful open() before next(), because the frame
 * size comes from the stream header; the other two are ready once constructed. Both stream readers
 * use read_frame to tell a clean end from a cut frame.
 */
#include "frame_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavro_inspect {

namespace {

// Longest stream or frame header line accepted (ffmpeg writes well under 100).
constexpr size_t kMaxHeaderLine = 4096;

// Reads up to `n` bytes; returns how many arrived before end of file.
size_t read_fully(FILE* in, uint8_t* dst, size_t n) {
    // A short count means end of file or a read error; callers tell them apart with ferror.
    size_t got = 0;
    while (got < n) {
        const size_t r = std::fread(dst + got, 1, n - got, in);
        if (r == 0) {
            // An interrupted read is retried. The error flag must be cleared first, or a later
            // ferror check would report a failure that was overcome.
            if (std::ferror(in) && errno == EINTR) {
                std::clearerr(in);
                continue;
            }
            break;
        }
        got += r;
    }
    return got;
}

// kTruncated means that input ended after some bytes of a line but before its newline.
enum class LineResult { kLine, kEof, kTooLong, kTruncated };

// Reads one '\n'-terminated line (without the '\n'). kEof only when not a
// single byte was read.
LineResult read_line(FILE* in, std::string* line) {
    line->clear();
    for (;;) {
        const int c = std::fgetc(in);
        // fgetc returns EOF for read errors too, so callers that get kEof still have to check
        // ferror.
        if (c == EOF) return line->empty() ? LineResult::kEof : LineResult::kTruncated;
        if (c == '\n') return LineResult::kLine;
        // Tested before appending, so a line of exactly 4096 characters passes and one more is
        // refused. This bounds memory when binary data holds no newline.
        if (line->size() >= kMaxHeaderLine) return LineResult::kTooLong;
        line->push_back(static_cast<char>(c));
    }
}

// Parses a decimal integer in [lo, hi] that makes up all of `s`.
bool parse_int(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
    // Eighteen digits stay below 10^18, so the sum cannot overflow int64_t and needs no check in
    // the loop. Signs and spaces fail the digit test.
    if (s.empty() || s.size() > 18) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Parses "num:den" with both parts positive.
bool parse_ratio(const std::string& s, int32_t* num, int32_t* den) {
    // "30000:1001" gives 30000 and 1001, while "25" and "25:0" are refused. The outputs are
    // written only after both parts parse, so a failure leaves the earlier rate intact.
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    int64_t n = 0, d = 0;
    if (!parse_int(s.substr(0, colon), 1, INT32_MAX, &n) || !parse_int(s.substr(colon + 1), 1, INT32_MAX, &d))
        return false;
    *num = static_cast<int32_t>(n);
    *den = static_cast<int32_t>(d);
    return true;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// Chroma dimensions round up, so an odd last column or row still has a sample. For 641x481 the
// luma plane has 308321 bytes and each 321x241 chroma plane 77361, in total 463043. A size that is
// not positive gives 0, which read_frame treats as the end.
size_t i420_frame_bytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return w * h + 2 * cw * ch;
}

// Returns the status as well, so callers can store a message and leave in one statement.
FrameSource::Status FrameSource::fail(std::string message) {
    error_ = std::move(message);
    return Status::kError;
}

// Turns an allocation exception into an ordinary error, as the size can come from a stream header.
bool FrameSource::allocate_frame(size_t bytes) {
    try {
        frame_.resize(bytes);
    } catch (const std::exception&) {  // bad_alloc or length_error
        error_ = "cannot allocate a frame buffer of " + std::to_string(bytes) + " bytes";
        return false;
    }
    return true;
}

FrameSource::Status FrameSource::read_frame(FILE* in, size_t bytes, int64_t index) {
    const std::string n = std::to_string(index);
    if (bytes == 0) return Status::kEnd;
    // The first byte is read alone: if it is missing, the input ended cleanly between frames,
    // while any later shortage is a truncated frame. It also delays the allocation until data has
    // really arrived.
    int first = std::fgetc(in);
    while (first == EOF && std::ferror(in) && errno == EINTR) {
        std::clearerr(in);
        first = std::fgetc(in);
    }
    if (first == EOF) {
        if (std::ferror(in)) return fail("read error in frame " + n + ": " + errno_text());
        return Status::kEnd;
    }
    // Frames of one source have the same size, so the buffer is allocated once and then reused.
    if (frame_.size() != bytes && !allocate_frame(bytes)) return Status::kError;
    frame_[0] = static_cast<uint8_t>(first);
    // The 1 stands for the byte already taken, so the count in a truncation message covers the
    // whole frame.
    const size_t got = 1 + read_fully(in, frame_.data() + 1, bytes - 1);
    if (got != bytes) {
        if (std::ferror(in)) return fail("read error in frame " + n + ": " + errno_text());
        return fail("truncated frame " + n + " (" + std::to_string(got) + " of " + std::to_string(bytes) + " bytes)");
    }
    return Status::kFrame;
}

// --- InputFile -------------------------------------------------------------

InputFile::~InputFile() {
    // Standard input belongs to the process and is left open.
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool InputFile::open(const std::string& path, std::string* error) {
    if (path == "-") {
        file_ = stdin;
        owned_ = false;
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            *error = "cannot open '" + path + "': " + errno_text();
            return false;
        }
        owned_ = true;
    }
    struct stat st;
    // Opening a directory for reading can succeed on Linux and fail only at the first read, so it
    // is refused here. A size is recorded for regular files alone, including one redirected to
    // standard input; a pipe has no length to offer.
    if (fstat(fileno(file_), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "cannot read '" + path + "': is a directory";
            return false;
        }
        if (S_ISREG(st.st_mode)) size_ = static_cast<int64_t>(st.st_size);
    }
    return true;
}

// --- YUV4MPEG2 -------------------------------------------------------------

bool Y4mSource::parse_header(const std::string& line) {
    static const char kMagic[] = "YUV4MPEG2";
    const size_t magic_len = sizeof(kMagic) - 1;
    // The magic must end the line or be followed by a space, so "YUV4MPEG2X" is refused.
    if (line.compare(0, magic_len, kMagic) != 0 || (line.size() > magic_len && line[magic_len] != ' ')) {
        error_ = "not a YUV4MPEG2 stream (missing 'YUV4MPEG2' header)";
        return false;
    }
    bool have_w = false, have_h = false;
    size_t pos = magic_len;
    while (pos < line.size()) {
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const char tag = line[pos];
        // The first letter is the tag and the rest its value: "W640" gives 'W' and "640". A bare
        // "W" gives an empty value, which parse_int refuses.
        const std::string value = line.substr(pos + 1, end - pos - 1);
        pos = end;
        int64_t v = 0;
        switch (tag) {
            case 'W':
            case 'H':
                if (!parse_int(value, 1, kMaxDimension, &v)) {
                    error_ = std::string("bad frame ") + (tag == 'W' ? "width" : "height") + " '" + value +
                             "' (expected 1 to " + std::to_string(kMaxDimension) + ")";
                    return false;
                }
                (tag == 'W' ? info_.width : info_.height) = static_cast<int32_t>(v);
                (tag == 'W' ? have_w : have_h) = true;
                break;
            case 'F':
                if (!parse_ratio(value, &info_.fps_num, &info_.fps_den)) {
                    error_ = "bad frame rate 'F" + value + "' (expected F<num>:<den>)";
                    return false;
                }
                break;
            case 'C':
                // These variants differ in where chroma samples sit, not in the byte layout, so
                // one reader serves them all. A header without a C tag is accepted as 4:2:0.
                if (value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2") {
                    error_ = "unsupported colour space 'C" + value + "' (only 4:2:0 is supported)";
                    return false;
                }
                break;
            default:
                // I (interlacing), A (aspect), X (extensions) and tags this
                // reader does not know carry nothing it needs.
                break;
        }
    }
    // Without both dimensions the length of a frame, and so the position of the next header, is
    // unknown.
    if (!have_w || !have_h) {
        error_ = "YUV4MPEG2 header lacks the frame size (W and H)";
        return false;
    }
    return true;
}

bool Y4mSource::open() {
    std::string line;
    switch (read_line(in_, &line)) {
        case LineResult::kLine:
            break;
        case LineResult::kEof:
            error_ = std::ferror(in_) ? "read error: " + errno_text() : "empty input (expected a YUV4MPEG2 stream)";
            return false;
        case LineResult::kTooLong:
        case LineResult::kTruncated:
            // Binary data without an early newline also ends up here, so the magic decides whether
            // the input is called a foreign format or a damaged header.
            if (line.compare(0, 9, "YUV4MPEG2") != 0)
                error_ = "not a YUV4MPEG2 stream (missing 'YUV4MPEG2' header)";
            else
                error_ = "truncated or overlong YUV4MPEG2 header";
            return false;
    }
    if (!parse_header(line)) return false;
    const size_t bytes = i420_frame_bytes(info_.width, info_.height);
    if (file_size_ >= 0) {
        const int64_t payload = file_size_ - static_cast<int64_t>(line.size() + 1);
        // The 6 is the length of "FRAME" and its newline. A 4x2 frame has 12 bytes, so a payload
        // of 54 gives 54 / 18 = 3 frames. Frame headers with parameters are longer, which makes
        // this an estimate; next() does not rely on it.
        info_.frame_count = payload > 0 ? payload / static_cast<int64_t>(bytes + 6) : 0;
    }
    // The frame buffer is made when the first frame's data arrives: a bare
    // header asks for up to 16384 x 16384 pixels at no cost to the sender.
    return true;
}

FrameSource::Status Y4mSource::next() {
    const int64_t n = frames_read_;
    std::string line;
    switch (read_line(in_, &line)) {
        // Input that ends exactly where a frame header would start is the normal end of the
        // stream.
        case LineResult::kEof:
            if (std::ferror(in_)) return fail("read error before frame " + std::to_string(n) + ": " + errno_text());
            return Status::kEnd;
        case LineResult::kLine:
            break;
        case LineResult::kTooLong:
        case LineResult::kTruncated:
            return fail("bad or truncated frame header at frame " + std::to_string(n));
    }
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
        return fail("bad frame header at frame " + std::to_string(n) + " (expected 'FRAME')");
    const Status got = read_frame(in_, i420_frame_bytes(info_.width, info_.height), n);
    // Here a header has already promised data, so what read_frame sees as a clean end is a
    // truncated frame.
    if (got == Status::kEnd)
        return fail("truncated frame " + std::to_string(n) + " (0 of " +
                    std::to_string(i420_frame_bytes(info_.width, info_.height)) + " bytes)");
    if (got == Status::kError) return got;
    // Counted only after a complete frame, so error messages carry the zero-based number of the
    // frame that failed.
    ++frames_read_;
    return Status::kFrame;
}

// --- Raw I420 --------------------------------------------------------------

RawI420Source::RawI420Source(FILE* in, int32_t width, int32_t height, int32_t fps_num, int32_t fps_den,
                             int64_t file_size)
    : in_(in), frame_bytes_(i420_frame_bytes(width, height)) {
    info_.width = width;
    info_.height = height;
    info_.fps_num = fps_num;
    info_.fps_den = fps_den;
    const size_t bytes = frame_bytes_;
    // Division drops a partial last frame: with 12-byte frames, 30 bytes count as 2, and next()
    // then reports frame 2 as truncated. The test for zero bytes avoids a division by zero.
    if (file_size >= 0 && bytes > 0) info_.frame_count = file_size / static_cast<int64_t>(bytes);
}

FrameSource::Status RawI420Source::next() {
    const Status got = read_frame(in_, frame_bytes_, frames_read_);
    // No data at all is an error, but the same end after at least one frame is a normal finish.
    if (got == Status::kEnd && frames_read_ == 0)
        return fail("empty input (expected raw I420 frames of " + std::to_string(info_.width) + "x" +
                    std::to_string(info_.height) + ")");
    if (got != Status::kFrame) return got;
    ++frames_read_;
    return Status::kFrame;
}

// --- Synthetic clip --------------------------------------------------------

SyntheticSource::SyntheticSource() {
    info_.width = kWidth;
    info_.height = kHeight;
    info_.fps_num = 24;
    info_.fps_den = 1;
    info_.frame_count = kFrames;
    frame_.resize(i420_frame_bytes(kWidth, kHeight));
}

namespace {

struct Rgb {
    int r, g, b;
};

// BT.601 limited-range RGB to YUV in 8-bit fixed point (the usual integer
// form of the matrix, scaled by 256 and rounded).
uint8_t to_y(Rgb c) { return static_cast<uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16); }
// The three weights add up to zero here and in to_v, so any grey gives exactly 128. Inputs from 0
// to 255 stay within 16 to 240, so the cast loses nothing.
uint8_t to_u(Rgb c) { return static_cast<uint8_t>(((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128); }
uint8_t to_v(Rgb c) { return static_cast<uint8_t>(((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128); }

// Colour of pixel (x, y) in frame t: eight bars scrolling right over the
// upper three quarters, a gradient drifting down in the lowest quarter.
Rgb clip_pixel(int x, int y, int t) {
    static const Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    const int w = SyntheticSource::kWidth, h = SyntheticSource::kHeight;
    // The bars shift by 8 pixels per frame. The remainder wraps them around and is at most w - 1,
    // which keeps the index between 0 and 7.
    if (y < h * 3 / 4) return kBars[((x + 8 * t) % w) * 8 / w];
    // The mask wraps the ramp: the right edge is 255 in frame 0 and 259 & 255 = 3 in frame 1.
    const int g = (x * 255 / (w - 1) + 4 * t) & 255;
    const int v = (y - h * 3 / 4) * 255 / (h / 4);
    return {g, v, 255 - g};
}

}  // namespace

FrameSource::Status SyntheticSource::next() {
    if (index_ >= kFrames) return Status::kEnd;
    // Halving without rounding matches the buffer from i420_frame_bytes only while kWidth and
    // kHeight are even.
    const int w = kWidth, h = kHeight, cw = w / 2, ch = h / 2;
    uint8_t* y_plane = frame_.data();
    uint8_t* u_plane = y_plane + w * h;
    uint8_t* v_plane = u_plane + cw * ch;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) y_plane[y * w + x] = to_y(clip_pixel(x, y, index_));
    // Chroma from the top-left pixel of each 2 x 2 block: the bars are wide
    // and the gradient smooth, so nothing is lost worth averaging for.
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const Rgb c = clip_pixel(2 * x, 2 * y, index_);
            u_plane[y * cw + x] = to_u(c);
            v_plane[y * cw + x] = to_v(c);
        }
    }
    // Advanced after drawing, so the first frame shows time 0 and calls past the last one keep
    // returning kEnd.
    ++index_;
    return Status::kFrame;
}

}  // namespace tavro_inspect
