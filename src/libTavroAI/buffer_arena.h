// BufferArena: tensor buffers carved from a few large page runs.
//
// A network's first frame touches some 8 MB of fresh memory (float copies of
// the weights, their blocked copies, one buffer per activation). Taken from
// the C heap buffer by buffer that is one page fault per 4 KB page; from one
// run of pages that the operating system can back with large (2 MB) pages
// the same memory costs a handful of faults.
//
// Buffers from an arena follow the buffer rule of tensor_buffer_alloc
// (zero-filled, 64-byte aligned, 64 bytes of zeroed slack, a word just below
// the buffer) and are freed with tensor_buffer_free like any other; the word
// below tells the two kinds apart. A freed block goes back to the arena and is
// reused (zeroed again) by a later request. When the arena is destroyed
// (which therefore must outlive every buffer it handed out) its run is kept,
// a few at most per process, for the next arena that wants a run of the same
// size, which gets it zeroed where it was used; the others go back to the
// system. The run is sized once, on the first request: a request it
// cannot hold fails, and the caller takes the buffer from the heap.
//
// While a BufferArenaScope is alive on a thread, tensor_buffer_alloc on that
// thread takes its buffers from the scope's arena. An arena serves one thread
// at a time, like the Net that owns it.
#pragma once

#include <cstddef>

namespace TAVRO_ZOVUVIDE {

class BufferArena {
public:
    // `run_bytes`: the expected most of live buffers at once; the run is that
    // (at least the first request) rounded up to whole large pages, or to
    // whole base pages when it is smaller than a large page.
    explicit BufferArena(size_t run_bytes);
    ~BufferArena();
    BufferArena(const BufferArena&) = delete;
    BufferArena& operator=(const BufferArena&) = delete;

    // A buffer of `bytes` by the buffer rule, or null when the run cannot hold
    // it or no pages can be had (the caller then falls back to the heap).
    void* allocate(size_t bytes);

    // Bytes of the page run (0 before the first request); bytes of blocks handed out and not
    // yet released, now and at most so far.
    size_t reserved_bytes() const { return run_size_; }
    size_t live_bytes() const { return live_; }
    size_t peak_live_bytes() const { return peak_live_; }

    // True for a buffer that allocate() returned (read from the word below it);
    // false for null and for heap buffers.
    static bool owns(const void* buffer);
    // Returns a buffer of some arena to that arena.
    static void release(void* buffer);

private:
    struct Block;
    size_t first_run_bytes_;
    char* run_ = nullptr;  // the page run, mapped on the first request
    size_t run_size_ = 0;
    size_t run_used_ = 0;  // bytes handed out from its start, never given back
    Block* free_ = nullptr;  // freed blocks, sorted by address, neighbours merged
    size_t live_ = 0;
    size_t peak_live_ = 0;

    Block* take_free(size_t size);
    Block* take_fresh(size_t size);
    void give_back(Block* block);
};

// The arena that tensor_buffer_alloc uses on this thread (null: the heap).
BufferArena* current_buffer_arena();

// Makes `arena` (may be null) the thread's arena for the scope's lifetime.
class BufferArenaScope {
public:
    explicit BufferArenaScope(BufferArena* arena);
    ~BufferArenaScope();
    BufferArenaScope(const BufferArenaScope&) = delete;
    BufferArenaScope& operator=(const BufferArenaScope&) = delete;

private:
    BufferArena* saved_;
};

}  // namespace TAVRO_ZOVUVIDE
