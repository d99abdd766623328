// The buffer arena behind a Net's first-frame buffers: the buffer rule holds
// for its blocks, freed blocks are reused clean, a full arena sends requests
// to the heap, a destroyed arena's run is reused clean by the next one, and
// tensor_buffer_free tells the two kinds apart.
#include "libTavroAI/buffer_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "libTavroAI/tensor.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

constexpr size_t kRun = size_t(2) << 20;  // one large page

// Builds without page runs (AddressSanitizer keeps every buffer on the heap)
// skip the arena cases.
bool arena_has_pages() {
    BufferArena probe(0);
    return probe.allocate(1) != nullptr;  // the run goes with the arena
}
#define REQUIRE_ARENA_PAGES() \
    if (!arena_has_pages()) GTEST_SKIP() << "this build keeps buffers on the heap"

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(BufferArena, BlocksFollowTheBufferRuleInsideAScopeOnly) {
    BufferArena arena(kRun);
    REQUIRE_ARENA_PAGES();
    std::vector<uint8_t*> held;
    {
        BufferArenaScope scope(&arena);
        EXPECT_EQ(current_buffer_arena(), &arena);
        for (size_t bytes : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(1000), size_t(100000)}) {
            auto* p = static_cast<uint8_t*>(tensor_buffer_alloc(bytes));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(BufferArena::owns(p)) << bytes;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << bytes;
            EXPECT_TRUE(all_zero(p, bytes + 64)) << bytes;
            std::memset(p, 0xA5, bytes + 64);  // buffer and slack are the caller's to touch
            held.push_back(p);
        }
    }
    EXPECT_EQ(current_buffer_arena(), nullptr);
    auto* heap = static_cast<uint8_t*>(tensor_buffer_alloc(100));
    ASSERT_NE(heap, nullptr);
    EXPECT_FALSE(BufferArena::owns(heap));
    tensor_buffer_free(heap);

    EXPECT_GT(arena.live_bytes(), 0u);
    for (uint8_t* p : held) tensor_buffer_free(p);  // outside the scope: still back to the arena
    EXPECT_EQ(arena.live_bytes(), 0u);
    EXPECT_EQ(arena.reserved_bytes(), kRun);
}

TEST(BufferArena, FreedBlocksAreReusedZeroedAndNeighboursMerge) {
    BufferArena arena(kRun);
    REQUIRE_ARENA_PAGES();
    auto* a = static_cast<uint8_t*>(arena.allocate(4000));
    auto* b = static_cast<uint8_t*>(arena.allocate(4000));
    auto* c = static_cast<uint8_t*>(arena.allocate(4000));
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    std::memset(a, 0xFF, 4000 + 64);
    std::memset(b, 0xFF, 4000 + 64);

    // A freed block comes back for a request it holds, cleaned.
    BufferArena::release(a);
    auto* again = static_cast<uint8_t*>(arena.allocate(3000));
    EXPECT_EQ(again, a);
    EXPECT_TRUE(all_zero(again, 3000 + 64));

    // Two freed neighbours hold one request larger than either.
    BufferArena::release(again);
    BufferArena::release(b);
    auto* both = static_cast<uint8_t*>(arena.allocate(8000));
    EXPECT_EQ(both, a);
    EXPECT_TRUE(all_zero(both, 8000 + 64));

    // Best fit: a small request takes the small hole, not the big one.
    BufferArena::release(both);
    auto* d = static_cast<uint8_t*>(arena.allocate(100000));
    auto* e = static_cast<uint8_t*>(arena.allocate(1000));
    auto* f = static_cast<uint8_t*>(arena.allocate(1000));
    ASSERT_TRUE(d && e && f);
    BufferArena::release(d);
    BufferArena::release(e);
    EXPECT_EQ(arena.allocate(900), e);
    BufferArena::release(e);
    BufferArena::release(f);
    BufferArena::release(c);
    EXPECT_EQ(arena.live_bytes(), 0u);
    EXPECT_GE(arena.peak_live_bytes(), 3 * 4000u);
}

TEST(BufferArena, AFullRunSendsRequestsToTheHeap) {
    BufferArena arena(kRun);
    REQUIRE_ARENA_PAGES();
    BufferArenaScope scope(&arena);
    std::vector<void*> held;
    // Fill the run; the request that no longer fits comes from the heap.
    void* heap = nullptr;
    for (int i = 0; i < 64 && heap == nullptr; ++i) {
        void* p = tensor_buffer_alloc(100000);
        ASSERT_NE(p, nullptr);
        if (BufferArena::owns(p))
            held.push_back(p);
        else
            heap = p;
    }
    ASSERT_NE(heap, nullptr) << "a 2 MB run cannot hold 64 blocks of 100 kB";
    EXPECT_EQ(held.size(), size_t(kRun / (64 + 100032 + 64)));  // header, rounded buffer, slack
    EXPECT_TRUE(all_zero(static_cast<uint8_t*>(heap), 100000 + 64));
    tensor_buffer_free(heap);
    for (void* p : held) tensor_buffer_free(p);
    EXPECT_EQ(arena.live_bytes(), 0u);
    // The run is sized by the first request when that is larger.
    BufferArena big(0);
    void* first = big.allocate(3 * kRun);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(big.reserved_bytes(), 4 * kRun);
    BufferArena::release(first);
}

// A destroyed arena's run goes to the next arena that wants a run of its
// size, zeroed where it was used (blocks handed out and blocks reused); an
// arena of another size maps its own.
TEST(BufferArena, ARunOutlivesItsArenaForTheNextOfTheSameSize) {
    REQUIRE_ARENA_PAGES();
    for (size_t run : {size_t(64) << 10, kRun}) {
        uint8_t* first = nullptr;
        {
            BufferArena arena(run);
            first = static_cast<uint8_t*>(arena.allocate(20000));
            auto* second = static_cast<uint8_t*>(arena.allocate(20000));
            ASSERT_TRUE(first && second);
            std::memset(first, 0xFF, 20000 + 64);
            BufferArena::release(first);
            auto* reused = static_cast<uint8_t*>(arena.allocate(10000));
            std::memset(reused, 0xEE, 10000 + 64);
            std::memset(second, 0xDD, 20000 + 64);
            BufferArena::release(reused);
            BufferArena::release(second);
        }
        BufferArena other(run * 2);
        void* elsewhere = other.allocate(1);
        ASSERT_NE(elsewhere, nullptr);
        EXPECT_NE(elsewhere, static_cast<void*>(first)) << run;
        BufferArena next(run);
        auto* again = static_cast<uint8_t*>(next.allocate(run - 256));  // nearly the whole run
        EXPECT_EQ(again, first) << run;
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(all_zero(again, run - 64)) << run;
        EXPECT_EQ(next.reserved_bytes(), run);
        BufferArena::release(again);
        BufferArena::release(elsewhere);
    }
}

TEST(BufferArena, ScopesNestAndRestore) {
    BufferArena outer(kRun), inner(kRun);
    {
        BufferArenaScope a(&outer);
        {
            BufferArenaScope b(&inner);
            EXPECT_EQ(current_buffer_arena(), &inner);
            BufferArenaScope none(nullptr);
            EXPECT_EQ(current_buffer_arena(), nullptr);
        }
        EXPECT_EQ(current_buffer_arena(), &outer);
    }
    EXPECT_EQ(current_buffer_arena(), nullptr);
}

}  // namespace
