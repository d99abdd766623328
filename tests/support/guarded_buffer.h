// A buffer between two inaccessible pages: any read or write just outside it
// faults at once, in any build (no sanitizer needed). The bytes sit against
// the back guard page (or the front one), so an overrun (or an underrun) by a
// single byte is caught. Header-only: the fuzz targets use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/page_memory.h"

namespace tavro_test {

class GuardedBuffer {
public:
    enum class Edge { kBack, kFront };

    // `size` may be 0 (data() then points at the guard page's edge).
    explicit GuardedBuffer(size_t size, Edge edge = Edge::kBack) : size_(size) {
        const size_t page = page_size();
        const size_t body = (size + page - 1) / page * page;
        total_ = body + 2 * page;
        void* p = map_pages(total_);
        if (p == nullptr) std::abort();
        base_ = static_cast<uint8_t*>(p);
        if (body != 0 && !protect_pages(base_ + page, body, true)) std::abort();
        data_ = edge == Edge::kBack ? base_ + page + body - size : base_ + page;
    }
    ~GuardedBuffer() { unmap_pages(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void fill(uint8_t v) {
        if (size_) std::memset(data_, v, size_);
    }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0, total_ = 0;
};

}  // namespace tavro_test
