// A buffer between two inaccessible pages: any read or write just outside it
// faults at once, in any build (no sanitizer needed). The bytes sit against
// the back guard page (or the front one), so an overrun (or an underrun) by a
// single byte is caught. Header-only: the fuzz targets use it too.
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavro_test {

class GuardedBuffer {
public:
    enum class Edge { kBack, kFront };

    // `size` may be 0 (data() then points at the guard page's edge).
    explicit GuardedBuffer(size_t size, Edge edge = Edge::kBack) : size_(size) {
        const size_t page = page_size();
        const size_t body = (size + page - 1) / page * page;
        total_ = body + 2 * page;
#ifdef _WIN32
        void* p = VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
        if (p == nullptr) std::abort();
        base_ = static_cast<uint8_t*>(p);
        DWORD old_protect;
        if (body != 0 && !VirtualProtect(base_ + page, body, PAGE_READWRITE, &old_protect)) std::abort();
#else
        void* p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(p);
        if (body != 0 && mprotect(base_ + page, body, PROT_READ | PROT_WRITE) != 0) std::abort();
#endif
        data_ = edge == Edge::kBack ? base_ + page + body - size : base_ + page;
    }
#ifdef _WIN32
    ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
#else
    ~GuardedBuffer() { munmap(base_, total_); }
#endif
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void fill(uint8_t v) {
        if (size_) std::memset(data_, v, size_);
    }

private:
    static size_t page_size() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0, total_ = 0;
};

}  // namespace tavro_test
