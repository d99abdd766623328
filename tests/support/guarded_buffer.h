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
    // Read-only buffers hold zero pages that take no memory until read, so
    // they may be far larger than the machine's memory.
    enum class Access { kReadWrite, kReadOnly };

    // `size` may be 0 (data() then points at the guard page's edge). When
    // the pages cannot be mapped, valid() is false and data() null.
    explicit GuardedBuffer(size_t size, Edge edge = Edge::kBack, Access access = Access::kReadWrite)
        : size_(size) {
        const size_t page = page_size();
        const size_t body = (size + page - 1) / page * page;
        total_ = body + 2 * page;
        void* p = map_pages(total_);
        if (p == nullptr) {
            size_ = total_ = 0;
            return;
        }
        base_ = static_cast<uint8_t*>(p);
        const PageAccess pages = access == Access::kReadWrite ? PageAccess::kReadWrite : PageAccess::kRead;
        if (body != 0 && !protect_pages(base_ + page, body, pages)) std::abort();
        data_ = edge == Edge::kBack ? base_ + page + body - size : base_ + page;
    }
    ~GuardedBuffer() {
        if (base_) unmap_pages(base_, total_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool valid() const { return base_ != nullptr; }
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
