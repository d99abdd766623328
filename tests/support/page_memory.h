// Whole pages from the operating system with per-page protection, for
// buffers that fault on the first byte read or written outside them.
// Header-only: the fuzz targets use it too.
#pragma once

#include <cstddef>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tavro_test {

inline size_t page_size() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// `bytes` (a multiple of the page size) of inaccessible pages; null on failure.
inline void* map_pages(size_t bytes) {
#ifdef _WIN32
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

enum class PageAccess { kNone, kRead, kReadWrite };

// Sets the access of whole pages.
inline bool protect_pages(void* p, size_t bytes, PageAccess access) {
#ifdef _WIN32
    const DWORD prot = access == PageAccess::kReadWrite ? PAGE_READWRITE
                       : access == PageAccess::kRead    ? PAGE_READONLY
                                                        : PAGE_NOACCESS;
    DWORD old;
    return VirtualProtect(p, bytes, prot, &old) != 0;
#else
    const int prot = access == PageAccess::kReadWrite ? PROT_READ | PROT_WRITE
                     : access == PageAccess::kRead    ? PROT_READ
                                                      : PROT_NONE;
    return mprotect(p, bytes, prot) == 0;
#endif
}

// Makes whole pages readable and writable (`writable`) or inaccessible.
inline bool protect_pages(void* p, size_t bytes, bool writable) {
    return protect_pages(p, bytes, writable ? PageAccess::kReadWrite : PageAccess::kNone);
}

inline void unmap_pages(void* p, size_t bytes) {
#ifdef _WIN32
    static_cast<void>(bytes);
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

}  // namespace tavro_test
