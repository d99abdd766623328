// Helpers of the fuzz targets: a reader that turns the fuzzer's bytes into
// sizes and choices, and planes exactly as large as a descriptor claims, with
// an inaccessible page on either side.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/guarded_buffer.h"

namespace tavro_fuzz {

// Consumes the input front to back; past the end every value is 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
        return v;
    }
    // An integer in [lo, hi].
    int32_t range(int32_t lo, int32_t hi) {
        const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
        return static_cast<int32_t>(lo + static_cast<int64_t>(u32() % span));
    }
    bool flag() { return byte() & 1; }

    // A size, stride or coordinate: mostly small, else one of the values
    // that break careless arithmetic (0, negative, odd, at and past the
    // limits, the extremes of int32).
    int32_t dimension(int32_t small_max) {
        static const int32_t kEdges[] = {0,     -1,    1,     2,     3,         7,         -2,
                                         16383, 16384, 16385, 32767, 32768,     32769,     65535,
                                         65536, 1 << 24, -(1 << 24), INT32_MAX, INT32_MIN, INT32_MAX - 1};
        const uint8_t mode = byte();
        if (mode < 208) return range(1, small_max);
        return kEdges[mode % (sizeof(kEdges) / sizeof(kEdges[0]))];
    }

    const uint8_t* rest() const { return data_ + pos_; }
    size_t rest_size() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The bytes a plane of `rows` rows of `row_bytes` bytes, `stride` apart,
// covers: from the lowest row start to the end of the highest row (a
// negative stride puts the rows below the first one). -1 when the claim is
// empty (no row or no byte per row).
inline int64_t plane_extent(int64_t row_bytes, int64_t rows, int64_t stride) {
    if (row_bytes <= 0 || rows <= 0) return -1;
    const int64_t span = (rows - 1) * (stride < 0 ? -stride : stride);
    return span + row_bytes;
}

// Memory for one plane as claimed, between two inaccessible pages. Small
// claims get writable memory filled from the input; claims too large to
// hold (up to kMaxReadOnly) get read-only zero pages that cost nothing
// until read; an empty claim gets no byte at all (the pointer sits at the
// guard page). `at_back` puts the claim against the back guard page (an
// overrun faults at its first byte), else against the front one.
class ClaimedPlane {
public:
    static constexpr int64_t kMaxWritable = int64_t{16} << 20;
    static constexpr int64_t kMaxReadOnly = int64_t{64} << 30;

    // False (and no memory) when the claim is beyond even read-only pages,
    // or when a writable plane is asked for and it exceeds `max_writable`.
    bool make(int64_t row_bytes, int64_t rows, int64_t stride, bool at_back, bool writable, ByteReader* fill,
              int64_t max_writable = kMaxWritable) {
        using tavro_test::GuardedBuffer;
        buf_.reset();
        const int64_t extent = plane_extent(row_bytes, rows, stride);
        const int64_t bytes = extent < 0 ? 0 : extent;
        const bool small = bytes <= std::min(max_writable, kMaxWritable);
        if (bytes > kMaxReadOnly || (writable && !small)) return false;
        buf_.reset(new GuardedBuffer(static_cast<size_t>(bytes), at_back ? GuardedBuffer::Edge::kBack
                                                                         : GuardedBuffer::Edge::kFront,
                                     small ? GuardedBuffer::Access::kReadWrite : GuardedBuffer::Access::kReadOnly));
        if (!buf_->valid()) {
            buf_.reset();
            return false;
        }
        uint8_t* low = buf_->data();
        if (small) {
            // The input's bytes, repeated; a fixed pattern when none are left.
            const uint8_t* src = fill ? fill->rest() : nullptr;
            const size_t n = fill ? fill->rest_size() : 0;
            const size_t total = static_cast<size_t>(bytes);
            size_t done = std::min(total, n ? n : size_t{251});
            for (size_t i = 0; i < done; ++i) low[i] = n ? src[i] : static_cast<uint8_t>(i * 131 + 17);
            while (done < total) {
                const size_t step = std::min(done, total - done);
                std::memcpy(low + done, low, step);
                done += step;
            }
        }
        // The plane pointer is the first row's start: the top of the claim
        // for a negative stride.
        plane_ = extent >= 0 && stride < 0 ? low + (rows - 1) * -stride : low;
        return true;
    }
    uint8_t* plane() const { return plane_; }
    const uint8_t* low() const { return buf_ ? buf_->data() : nullptr; }
    int64_t size() const { return buf_ ? static_cast<int64_t>(buf_->size()) : 0; }

private:
    std::unique_ptr<tavro_test::GuardedBuffer> buf_;
    uint8_t* plane_ = nullptr;
};

}  // namespace tavro_fuzz
