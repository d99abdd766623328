#include "libTavroAI/buffer_arena.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

// Under AddressSanitizer every buffer stays on the heap, where overruns are
// reported.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_ARENA_PAGES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_ARENA_PAGES 0
#endif
#endif
#ifndef TAVRO_ARENA_PAGES
#define TAVRO_ARENA_PAGES 1
#endif

namespace TAVRO_ZOVUVIDE {

namespace {

// Page runs of a large page (2 MB on x86-64) or more are whole large pages,
// so that the system may back them with large pages. A smaller run is whole
// base pages and stays on base pages: backing it with a large page would
// make it resident at 2 MB.
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kBasePage = size_t(4) << 10;
// Block header size: keeps every buffer 64-byte aligned.
constexpr size_t kHeader = 64;
// Zeroed slack behind every buffer.
constexpr size_t kSlack = 64;
// A free block is split only when the rest is worth keeping.
constexpr size_t kMinSplit = 256;

size_t round_up(size_t v, size_t m) { return (v + m - 1) / m * m; }

// Zero-filled pages, `bytes` a multiple of kLargePage or, below it, of
// kBasePage; null on failure.
void* map_pages(size_t bytes) {
#if !TAVRO_ARENA_PAGES
    (void)bytes;
    return nullptr;
#elif defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    if (bytes < kLargePage) {
        // Populated at once: one call instead of a fault per page.
        void* small = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return small == MAP_FAILED ? nullptr : small;
    }
    // Over-map by one large page and trim, so that the run starts on a large
    // page boundary.
    const size_t span = bytes + kLargePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + span, used_end = aligned + bytes;
    if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
    void* run = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(run, bytes, MADV_HUGEPAGE);  // a hint: without large pages the run still works
#endif
    return run;
#endif
}

void unmap_pages(void* pages, size_t bytes) {
#if !TAVRO_ARENA_PAGES
    (void)pages;
    (void)bytes;
#elif defined(_WIN32)
    (void)bytes;
    VirtualFree(pages, 0, MEM_RELEASE);
#else
    munmap(pages, bytes);
#endif
}

// Page runs of destroyed arenas, kept for the next arena that wants a run of
// the same size (a net built after another went away, the usual turnover of
// streams): zeroing the part that was used costs a fraction of mapping and
// faulting in fresh pages. At most kKeptRuns runs and kKeptBytes bytes, the
// latest given back; older ones go back to the system when a newer one needs
// their room, the rest when the library is unloaded or the process ends.
constexpr size_t kKeptRuns = 4;
constexpr size_t kKeptBytes = size_t(16) << 20;

struct KeptRun {
    char* pages;
    size_t bytes;
    size_t dirty;  // bytes from the start that may be non-zero
};

// Set when the cache is destroyed: an arena that outlives it (a static
// object's) unmaps its run itself.
bool g_run_cache_gone = false;

class RunCache {
public:
    ~RunCache() {
        g_run_cache_gone = true;
        for (size_t i = 0; i < count_; ++i) unmap_pages(runs_[i].pages, runs_[i].bytes);
    }
    // A kept run of exactly `bytes`, zeroed, or null. The latest kept first:
    // its pages are the likeliest to be in the caches.
    char* take(size_t bytes) {
        KeptRun found{nullptr, 0, 0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = count_; i-- > 0;)
                if (runs_[i].bytes == bytes) {
                    found = runs_[i];
                    for (size_t j = i + 1; j < count_; ++j) runs_[j - 1] = runs_[j];
                    --count_;
                    kept_ -= bytes;
                    break;
                }
        }
        if (found.pages != nullptr) std::memset(found.pages, 0, found.dirty);
        return found.pages;
    }
    // Keeps the run, unmapping the oldest kept ones that leave no room for
    // it (a run larger than kKeptBytes is unmapped itself).
    void give(char* pages, size_t bytes, size_t dirty) {
        if (bytes > kKeptBytes) {
            unmap_pages(pages, bytes);
            return;
        }
        KeptRun dropped[kKeptRuns];
        size_t drop_count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            size_t skip = 0;
            while (count_ - skip == kKeptRuns || bytes > kKeptBytes - kept_) {
                dropped[drop_count++] = runs_[skip];
                kept_ -= runs_[skip].bytes;
                ++skip;
            }
            for (size_t i = skip; i < count_; ++i) runs_[i - skip] = runs_[i];
            count_ -= skip;
            runs_[count_++] = KeptRun{pages, bytes, dirty};
            kept_ += bytes;
        }
        for (size_t i = 0; i < drop_count; ++i) unmap_pages(dropped[i].pages, dropped[i].bytes);
    }

private:
    std::mutex mutex_;
    KeptRun runs_[kKeptRuns] = {};
    size_t count_ = 0;
    size_t kept_ = 0;
};

RunCache& run_cache() {
    static RunCache cache;
    return cache;
}

thread_local BufferArena* t_arena = nullptr;

}  // namespace

// A block: header, buffer, slack. The word just below the buffer (the last
// word of the header) holds the block's address with bit 0 set; heap buffers
// keep their (even) raw pointer there.
struct BufferArena::Block {
    BufferArena* arena;
    size_t size;  // whole block, header included
    Block* next;  // while free
};

BufferArena::BufferArena(size_t run_bytes) : first_run_bytes_(run_bytes) {
    static_assert(sizeof(Block) <= kHeader - sizeof(uintptr_t), "block header overlaps the tag word");
}

BufferArena::~BufferArena() {
    if (run_ == nullptr) return;
    if (g_run_cache_gone)
        unmap_pages(run_, run_size_);
    else
        run_cache().give(run_, run_size_, run_used_);
}

void* BufferArena::allocate(size_t bytes) {
    if (bytes > SIZE_MAX / 2) return nullptr;
    const size_t size = kHeader + round_up(bytes, 64) + kSlack;
    // take_* set the block's size (a reused block may be a little larger).
    Block* block = take_free(size);
    if (block == nullptr) block = take_fresh(size);
    if (block == nullptr) return nullptr;
    block->arena = this;
    block->next = nullptr;
    live_ += block->size;
    if (live_ > peak_live_) peak_live_ = live_;
    char* base = reinterpret_cast<char*>(block);
    const uintptr_t tag = reinterpret_cast<uintptr_t>(block) | 1u;
    std::memcpy(base + kHeader - sizeof tag, &tag, sizeof tag);
    return base + kHeader;
}

BufferArena::Block* BufferArena::take_free(size_t size) {
    // Best fit: the smallest free block that holds the request.
    Block** best = nullptr;
    for (Block** link = &free_; *link != nullptr; link = &(*link)->next)
        if ((*link)->size >= size && (best == nullptr || (*link)->size < (*best)->size)) best = link;
    if (best == nullptr) return nullptr;
    Block* b = *best;
    if (b->size - size >= kMinSplit) {
        Block* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + size);
        rest->arena = this;
        rest->size = b->size - size;
        rest->next = b->next;
        *best = rest;
    } else {
        size = b->size;
        *best = b->next;
    }
    // Reused memory is dirty: zero the buffer and its slack.
    std::memset(reinterpret_cast<char*>(b) + kHeader, 0, size - kHeader);
    b->size = size;
    return b;
}

BufferArena::Block* BufferArena::take_fresh(size_t size) {
    if (run_ == nullptr) {
        // The one page run, sized on the first request.
        if (size > SIZE_MAX - kHeader - kLargePage || first_run_bytes_ > SIZE_MAX - kLargePage) return nullptr;
        const size_t want = first_run_bytes_ > size + kHeader ? first_run_bytes_ : size + kHeader;
        const size_t bytes = round_up(want, want >= kLargePage ? kLargePage : kBasePage);
        run_ = g_run_cache_gone ? nullptr : run_cache().take(bytes);
        if (run_ == nullptr) run_ = static_cast<char*>(map_pages(bytes));
        if (run_ == nullptr) return nullptr;
        run_size_ = bytes;
        run_used_ = 0;
    }
    if (run_size_ - run_used_ < size) return nullptr;
    // Never handed out since the mapping (or the zeroing of a kept run).
    Block* b = reinterpret_cast<Block*>(run_ + run_used_);
    run_used_ += size;
    b->size = size;
    return b;
}

void BufferArena::give_back(Block* block) {
    Block* prev = nullptr;
    Block* next = free_;
    while (next != nullptr && next < block) {
        prev = next;
        next = next->next;
    }
    char* const at = reinterpret_cast<char*>(block);
    if (next != nullptr && at + block->size == reinterpret_cast<char*>(next)) {
        block->size += next->size;
        next = next->next;
    }
    block->next = next;
    if (prev != nullptr && reinterpret_cast<char*>(prev) + prev->size == at) {
        prev->size += block->size;
        prev->next = block->next;
    } else if (prev != nullptr) {
        prev->next = block;
    } else {
        free_ = block;
    }
}

bool BufferArena::owns(const void* buffer) {
    if (buffer == nullptr) return false;
    uintptr_t tag;
    std::memcpy(&tag, static_cast<const char*>(buffer) - sizeof tag, sizeof tag);
    return (tag & 1u) != 0;
}

void BufferArena::release(void* buffer) {
    uintptr_t tag;
    std::memcpy(&tag, static_cast<const char*>(buffer) - sizeof tag, sizeof tag);
    Block* block = reinterpret_cast<Block*>(tag & ~uintptr_t(1));
    block->arena->live_ -= block->size;
    block->arena->give_back(block);
}

BufferArena* current_buffer_arena() { return t_arena; }

BufferArenaScope::BufferArenaScope(BufferArena* arena) : saved_(t_arena) { t_arena = arena; }

BufferArenaScope::~BufferArenaScope() { t_arena = saved_; }

}  // namespace TAVRO_ZOVUVIDE
