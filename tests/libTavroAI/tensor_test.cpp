/*
 * Checks how a Tensor allocates its buffers, converts them between plain and blocked layouts, and
 * keeps separate slots for each element type. The table-driven test fills a source with distinct
 * numbers, asks float_data for a layout code and compares the result with expected_buffer, which
 * places each element through the index formulas of dest_index. Smaller tests spell out results by
 * hand and cover failed allocations, after which the tensor must be as before. A successful
 * conversion changes the tensor's own layout, extents and buffer, so a second request on the same
 * object starts from the converted state.
 */
#include "libTavroAI/tensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libTavroAI/numeric.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

// ---------------------------------------------------------------------------
// Buffer rule
// ---------------------------------------------------------------------------

TEST(TensorBuffer, AlignedZeroedWithSlack) {
    // The sizes sit around the 64-byte alignment, and even 0 bytes must give a real pointer with
    // its 64 bytes of slack.
    for (size_t bytes : {size_t(0), size_t(1), size_t(10), size_t(63), size_t(64), size_t(1000)}) {
        auto* p = static_cast<uint8_t*>(tensor_buffer_alloc(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << bytes;
        for (size_t i = 0; i < bytes + 64; ++i) ASSERT_EQ(p[i], 0) << "byte " << i << " of " << bytes;
        // The raw pointer sits just below, at most 72 bytes back.
        void* raw;
        // The allocation's start is stored in the 8 bytes below p, where it is read back here;
        // this assumes 8-byte pointers.
        std::memcpy(&raw, p - 8, sizeof raw);
        // Together with the alignment the two bounds fix the distance. If raw lies 56 bytes past a
        // multiple of 64, the aligned address 8 bytes on is too close, so p must be the one 72
        // bytes on.
        EXPECT_GT(p, static_cast<uint8_t*>(raw) + 8);
        EXPECT_LE(p, static_cast<uint8_t*>(raw) + 72);
        tensor_buffer_free(p);
    }
    tensor_buffer_free(nullptr);
    // Adding slack and alignment to this size would wrap around to a small number, so the request
    // has to fail rather than return a tiny buffer.
    EXPECT_EQ(tensor_buffer_alloc(SIZE_MAX - 10), nullptr);
}

// ---------------------------------------------------------------------------
// Layout conversion against index formulas
// ---------------------------------------------------------------------------

enum class Fam { kRow, kChannelMajor, kPlanar };

// One conversion request and the geometry it should produce. fam, m and k restate by hand what the
// code means for this source layout, so the expected result doesn't depend on the tensor's own
// tables.
struct LayoutCase {
    int code;
    // Extents of the source, before any swap.
    int n, h, w, c;
    int src_layout;  // 0 NHWC or 1 NCHW
    // Makes c the blocked dimension and n the channels.
    bool swap_nc;
    bool pad_c4;
    Fam fam;
    int m;  // 0: the whole blocked dimension
    // Channels stored side by side for each row, within one group.
    int k;
    const char* what;
};

// Where the element (row, ch, y, x) of the blocked/channel dimensions lands
// for a block starting at `start`; -1 when it is not in that block.
int64_t dest_index(const LayoutCase& t, int64_t B, int64_t C, int64_t m, int64_t k, int64_t b, int64_t start,
                   int64_t row, int64_t ch, int64_t y, int64_t x) {
    // A row can belong to two blocks when the last one overlaps, which is why the block is passed
    // in. With 20 rows and m = 8, row 13 is r = 5 in the block starting at 8 and r = 1 in the one
    // starting at 12.
    if (row < start || row >= start + m) return -1;
    const int64_t r = row - start;
    const int64_t H = t.h, W = t.w;
    (void)B;
    switch (t.fam) {
        case Fam::kRow: {
            const int64_t cw = t.pad_c4 ? (C + 3) / 4 * 4 : C;
            const int64_t g = ch / k, j = ch % k;
            // Without padding the last group may be narrower than k, and its rows are then packed
            // closer. For C = 5, k = 2, m = 8, channel 4 is alone in group 2, so row 3 lands at 2
            // * 8 * 2 + 3 * 1 = 35 within its pixel.
            const int64_t kk = t.pad_c4 ? k : std::min<int64_t>(k, cw - g * k);
            return ((b * H + y) * W + x) * m * cw + g * m * k + r * kk + j;
        }
        case Fam::kChannelMajor: {
            const int64_t cw = t.pad_c4 ? (C + 3) / 4 * 4 : C;
            const int64_t g = ch / k, j = ch % k;
            // Here the channel group lies outside the width loop. With C = 8, k = 4, W = 3, m = 8,
            // channel 5 is g = 1, j = 1; for row 3 at x = 2 of the first line the index is (1 * 3
            // + 2) * 32 + 3 * 4 + 1 = 173.
            return (((b * H + y) * (cw / k) + g) * W + x) * m * k + r * k + j;
        }
        // Each channel is a full H x W plane, and only the m rows of the block are interleaved at
        // each pixel.
        case Fam::kPlanar: return (((b * C + ch) * H + y) * W + x) * m + r;
    }
    return -1;
}

std::vector<float> expected_buffer(const LayoutCase& t, const std::vector<float>& src) {
    // B is the blocked dimension after the swap. The case with n = 3, c = 20 and swap_nc gives B =
    // 20 and C = 3.
    const int64_t B = t.swap_nc ? t.c : t.n;
    const int64_t C = t.swap_nc ? t.n : t.c;
    // An m of 0 takes all B rows as one block, so there is never a remainder.
    const int64_t m = t.m == 0 ? B : t.m;
    const int64_t k = t.k;
    // Rounds up, so 20 rows in blocks of 8 need 3 blocks.
    const int64_t blocks = (B + m - 1) / m;
    int64_t cw = t.pad_c4 ? (C + 3) / 4 * 4 : C;
    // Channel-major groups from NCHW are always k wide; from NHWC k is 1.
    if (t.fam == Fam::kChannelMajor && t.src_layout == 1) cw = (cw + k - 1) / k * k;
    // Starting from zeros also sets what padding must hold: places that no source element reaches,
    // such as missing rows or added channels, are expected to be 0.
    std::vector<float> out(size_t(blocks * m * t.h * t.w * cw), 0.f);
    for (int64_t b = 0; b < blocks; ++b) {
        int64_t start = b * m;
        // For 20 rows and m = 8 the third block starts at 12 instead of 16. With fewer rows than m
        // there is nothing to overlap, so the block starts at 0 and its missing rows stay zero.
        if (start + m > B && B >= m) start = B - m;  // overlapping last block
        for (int64_t row = 0; row < B; ++row)
            for (int64_t ch = 0; ch < C; ++ch)
                for (int64_t y = 0; y < t.h; ++y)
                    for (int64_t x = 0; x < t.w; ++x) {
                        const int64_t d = dest_index(t, B, C, m, k, b, start, row, ch, y, x);
                        if (d < 0) continue;
                        // Undoes the swap, because the source index below is in terms of the
                        // original n and c.
                        const int64_t nn = t.swap_nc ? ch : row, cc = t.swap_nc ? row : ch;
                        const int64_t s = t.src_layout == 0 ? ((nn * t.h + y) * t.w + x) * t.c + cc
                                                            : ((nn * t.c + cc) * t.h + y) * t.w + x;
                        out[size_t(d)] = src[size_t(s)];
                    }
    }
    return out;
}

class LayoutConversion : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutConversion, MatchesIndexFormula) {
    const LayoutCase& t = GetParam();
    std::vector<float> src(size_t(t.n) * t.h * t.w * t.c);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i + 1);  // distinct, never zero
    const std::vector<float> original = src;

    Tensor tensor;
    tensor.set_shape(t.n, t.h, t.w, t.c, t.src_layout);
    tensor.attach_external(kElemFloat32, src.data());
    // The third argument, false here, allows the overlapping last block, and the null at the end
    // means that no offsets are subtracted.
    const float* out = tensor.float_data(t.code, t.swap_nc, false, t.pad_c4, nullptr);
    ASSERT_NE(out, nullptr);

    const std::vector<float> expected = expected_buffer(t, src);
    // The count describes the converted buffer, with repeated rows and padding included, not the
    // number of source elements.
    ASSERT_EQ(tensor.element_count(), int64_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << t.what << " index " << i;

    EXPECT_EQ(tensor.layout, t.code);
    // The tensor remembers that it is swapped and reports the exchanged extents. The repeated
    // request below must therefore not swap again.
    EXPECT_EQ(tensor.swapped, t.swap_nc);
    EXPECT_EQ(tensor.n, t.swap_nc ? t.c : t.n);
    EXPECT_EQ(tensor.c, t.swap_nc ? t.n : t.c);
    // The result lives in a buffer owned by the tensor, which no longer refers to src.
    EXPECT_FALSE(tensor.data_external);
    EXPECT_EQ(src, original) << "the external array must stay untouched";
    // Cached: the same request converts nothing.
    EXPECT_EQ(tensor.float_data(t.code, t.swap_nc, false, t.pad_c4, nullptr), out);
}

// The same code can mean different geometry for each source. Code 27 from NCHW is channel-major
// with all rows in one block, but from NHWC it is a plain copy with m = 1; code 22 keeps k = 4
// only from NCHW.
const LayoutCase kLayoutCases[] = {
    {5, 20, 2, 3, 5, 1, false, false, Fam::kRow, 8, 1, "M8_n20_blocks_0_8_12"},
    {6, 3, 3, 3, 2, 1, false, false, Fam::kRow, 4, 1, "M4_n3_row3_zero"},
    {4, 16, 1, 1, 9, 1, false, false, Fam::kRow, 16, 1, "M16_exact"},
    {2, 40, 1, 2, 3, 1, false, false, Fam::kRow, 32, 1, "M32_n40_overlap"},
    {3, 24, 3, 3, 7, 1, false, false, Fam::kRow, 24, 1, "M24_3x3"},
    {6, 5, 2, 2, 3, 1, false, true, Fam::kRow, 4, 1, "M4_pad_c4_c3"},
    {11, 6, 1, 2, 3, 1, false, true, Fam::kRow, 4, 4, "M4K4_pad_c4_c3"},
    {10, 9, 2, 1, 5, 1, false, false, Fam::kRow, 8, 2, "M8K2_short_tail_group"},
    {15, 20, 3, 3, 3, 1, false, false, Fam::kChannelMajor, 16, 1, "NHCW_M16_n20"},
    {20, 5, 3, 2, 4, 1, false, false, Fam::kChannelMajor, 1, 1, "NHCW_M1"},
    {22, 10, 1, 3, 8, 1, false, false, Fam::kChannelMajor, 8, 4, "NHCW_M8K4"},
    {22, 10, 2, 3, 5, 0, false, false, Fam::kChannelMajor, 8, 1, "NHCW_M8K4_from_NHWC_k1_unpadded"},
    {25, 12, 2, 2, 3, 1, false, false, Fam::kPlanar, 8, 1, "NCHW_M8_n12"},
    {5, 3, 2, 2, 20, 1, true, false, Fam::kRow, 8, 1, "M8_swap_nc"},
    {27, 6, 3, 2, 5, 1, false, false, Fam::kChannelMajor, 0, 1, "HCWN_from_NCHW"},
    {28, 6, 3, 2, 5, 1, false, false, Fam::kRow, 0, 1, "HWCN_from_NCHW"},
    {28, 6, 3, 2, 5, 0, false, false, Fam::kRow, 0, 1, "HWCN_from_NHWC"},
    {27, 6, 3, 2, 5, 0, false, false, Fam::kRow, 1, 1, "HCWN_from_NHWC_is_a_copy"},
    {5, 20, 2, 3, 5, 0, false, false, Fam::kRow, 8, 1, "M8_from_NHWC"},
    {1, 4, 3, 2, 5, 0, false, false, Fam::kPlanar, 1, 1, "NCHW_from_NHWC"},
    {0, 4, 3, 2, 5, 1, false, false, Fam::kRow, 1, 1, "NHWC_from_NCHW"},
    {0, 4, 3, 2, 5, 0, true, false, Fam::kRow, 1, 1, "NHWC_swap_nc"},
    // 1 x 1 weights as the pointwise kernels take them (four rows at a time,
    // 4 x 4 transposed): output channels around the block widths with an
    // overlapping last block, odd input channels, and fewer rows than four.
    {2, 40, 1, 1, 13, 1, false, false, Fam::kRow, 32, 1, "M32_1x1_n40_c13"},
    {3, 30, 1, 1, 7, 1, false, false, Fam::kRow, 24, 1, "M24_1x1_n30_c7"},
    {4, 18, 1, 1, 5, 1, false, false, Fam::kRow, 16, 1, "M16_1x1_n18_c5"},
    {5, 13, 1, 1, 9, 1, false, false, Fam::kRow, 8, 1, "M8_1x1_n13_c9"},
    {6, 6, 1, 1, 3, 1, false, false, Fam::kRow, 4, 1, "M4_1x1_n6_c3"},
    {5, 3, 1, 1, 9, 1, false, false, Fam::kRow, 8, 1, "M8_1x1_n3_short_block"},
    {15, 19, 3, 5, 3, 1, false, false, Fam::kChannelMajor, 16, 1, "NHCW_M16_n19_w5"},
};

INSTANTIATE_TEST_SUITE_P(Table, LayoutConversion, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             // The what strings must hold to letters, digits and underscores, as
                             // they become part of the test name.
                             return std::string(info.param.what) + "_code" + std::to_string(info.param.code);
                         });

TEST(TensorLayout, LastBlockOverlapsSpelledOut) {
    struct Row {
        int code, n;
        std::vector<float> expected;
    } rows[] = {
        {NHWC_M8, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 13, 14, 15, 16, 17, 18, 19, 20}},
        {NHWC_M4, 3, {1, 2, 3, 0}},
        {NHCW_M16, 17, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                        2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    };
    for (const Row& r : rows) {
        std::vector<float> src(size_t(r.n));
        for (int i = 0; i < r.n; ++i) src[size_t(i)] = float(i + 1);
        Tensor t;
        // With one channel and one pixel the buffer shows the row order directly. For 17 rows in
        // blocks of 16 the second block starts at row 1, so it repeats values 2 to 16 before 17.
        t.set_shape(r.n, 1, 1, 1, NCHW);
        t.attach_external(kElemFloat32, src.data());
        const float* out = t.float_data(r.code);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(t.element_count(), int64_t(r.expected.size()));
        for (size_t i = 0; i < r.expected.size(); ++i) EXPECT_EQ(out[i], r.expected[i]) << r.code << " " << i;
    }
}

TEST(TensorLayout, NoOverlapPadsTheLastBlock) {
    std::vector<float> src(20);
    for (int i = 0; i < 20; ++i) src[size_t(i)] = float(i + 1);
    Tensor t;
    t.set_shape(20, 1, 1, 1, NCHW);
    t.attach_external(kElemFloat32, src.data());
    // With the third argument true the last block starts at row 16 and holds 17 to 20 and four
    // zeros. The count is 24 with or without overlap, so only the contents tell the two apart.
    const float* out = t.float_data(NHWC_M8, false, true);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(t.element_count(), 24);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], i < 20 ? float(i + 1) : 0.f) << i;
}

TEST(TensorLayout, FromNhwcIgnoresPaddingAndInterleave) {
    // Codes with k > 1 and pad_c4 requested on an NHWC source: the family and
    // m apply, k = 1 and no zero channels; the tail of the larger buffer stays zero.
    std::vector<float> src(9 * 2 * 5);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i + 1);
    Tensor t;
    t.set_shape(9, 1, 2, 5, NHWC);
    t.attach_external(kElemFloat32, src.data());
    const float* out = t.float_data(NHWC_M8K2, false, false, true, nullptr);
    ASSERT_NE(out, nullptr);
    // Describes what is really written: plain blocks of 8 with k = 1 and 5 channels, which is 2 *
    // 8 * 2 * 5 = 160 values.
    const LayoutCase as_m8{5, 9, 1, 2, 5, 0, false, false, Fam::kRow, 8, 1, "m8"};
    const std::vector<float> expected = expected_buffer(as_m8, src);
    EXPECT_EQ(t.element_count(), 2 * 8 * 1 * 2 * 8);  // sized with the padded channels
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
    // The buffer has 256 places for 8 padded channels, so the 96 after the written part must still
    // be zero.
    for (int64_t i = int64_t(expected.size()); i < t.element_count(); ++i) ASSERT_EQ(out[i], 0.f) << i;
}

TEST(TensorLayout, ChannelOffsetsSubtractPerRow) {
    std::vector<float> src(3 * 2, 10.f);
    const float offsets[3] = {1.f, 2.f, 3.f};
    Tensor t;
    t.set_shape(3, 1, 1, 2, NCHW);
    t.attach_external(kElemFloat32, src.data());
    // Offsets go by row, not by channel: row 0 gives 10 - 1 = 9 in both channels. The array has
    // three entries for three rows, and the missing fourth row stays 0 with nothing subtracted.
    const float* out = t.float_data(NHWC_M4, false, false, false, offsets);
    ASSERT_NE(out, nullptr);
    const float expected[] = {9, 8, 7, 0, 9, 8, 7, 0};  // [ch][row], row 3 missing
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(TensorLayout, SameLayoutReturnsSamePointer) {
    std::vector<float> src(24, 1.f);
    Tensor t;
    t.set_shape(2, 3, 2, 2, NCHW);
    t.attach_external(kElemFloat32, src.data());
    EXPECT_EQ(t.float_data(NCHW), src.data());
    EXPECT_TRUE(t.data_external);
    // Nothing was allocated, so count stays 0 even though the shape has 24 elements.
    EXPECT_EQ(t.count, 0);
}

TEST(TensorLayout, BlockedSourceConvertsToZeros) {
    std::vector<float> src(8 * 4, 3.f);
    Tensor t;
    t.set_shape(8, 1, 1, 4, NCHW);
    t.attach_external(kElemFloat32, src.data());
    ASSERT_NE(t.float_data(NHWC_M8), nullptr);
    // Blocked data is not unpacked. The call succeeds and the layout becomes NCHW, but the values
    // are lost, so a non-null result doesn't prove that the data survived.
    const float* back = t.float_data(NCHW);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(t.layout, NCHW);
    for (int64_t i = 0; i < t.element_count(); ++i) ASSERT_EQ(back[i], 0.f) << i;
}

TEST(TensorLayout, MissingBufferAndHalfOnlyGiveZeros) {
    Tensor t;
    t.set_shape(1, 2, 2, 3, NHWC);
    // A request without any attached data allocates a zeroed buffer instead of failing.
    float* d = t.float_data(NHWC);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(d[i], 0.f);

    std::vector<uint16_t> half(12, 0x3C00);
    Tensor h;
    h.set_shape(1, 2, 2, 3, NCHW);
    h.attach_external(kElemHalf, half.data());
    // Only the half slot is filled, so the float slot counts as missing and gets zeros. Converting
    // the values takes an explicit half_to_float call.
    const float* f = h.float_data(NCHW);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f[i], 0.f) << "never converts from half";
}

TEST(TensorLayout, AllocationFailureLeavesTensorUnchanged) {
    // No buffer yet: the first allocation fails.
    Tensor empty;
    // The product is 2^59 elements, or 2^61 bytes of floats. That still fits in 64 bits, so it is
    // the allocation itself that fails.
    empty.set_shape(1 << 15, 1 << 15, 1 << 15, 1 << 14, NHWC);
    EXPECT_EQ(empty.float_data(NHWC), nullptr);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.count, 0);

    // Extents whose product does not even fit in 64 bits.
    Tensor huge;
    huge.set_shape(INT32_MAX, INT32_MAX, INT32_MAX, 4, NHWC);
    // -1 marks the overflow, and both ways of getting a buffer must turn it into null rather than
    // use it as a size.
    EXPECT_EQ(huge.element_count(), -1);
    EXPECT_EQ(huge.float_data(NHWC), nullptr);
    EXPECT_EQ(huge.ensure_data(), nullptr);
    EXPECT_EQ(huge.data, nullptr);

    // A buffer exists, the converted one cannot be allocated.
    std::vector<float> src(16, 2.f);
    Tensor t;
    t.set_shape(1 << 15, 1 << 15, 1 << 15, 1 << 14, NCHW);
    // The array has only 16 values for a shape of 2^59, so the test also relies on the allocation
    // failing before any source element is read.
    t.attach_external(kElemFloat32, src.data());
    EXPECT_EQ(t.float_data(NHWC_M8), nullptr);
    // The fields may change only once the new buffer exists; otherwise the tensor would describe a
    // layout that its data doesn't have.
    EXPECT_EQ(t.data, src.data());
    EXPECT_TRUE(t.data_external);
    EXPECT_EQ(t.layout, NCHW);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.n, 1 << 15);
    EXPECT_EQ(t.c, 1 << 14);

    // A fresh buffer made for the request is dropped again when the
    // conversion cannot be allocated.
    Tensor fresh;
    fresh.set_shape(2, 1, 1, 2, NCHW);
    EXPECT_EQ(fresh.float_data(33), nullptr);  // packed formats are not provided
    // The zeroed buffer from the first step must not stay behind, or a failed call would leave the
    // tensor with data it did not have before.
    EXPECT_EQ(fresh.data, nullptr);
    EXPECT_EQ(fresh.layout, NCHW);
}

TEST(TensorLayout, Int8DataUsesTheSameConversions) {
    std::vector<int8_t> src(5 * 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = int8_t(i + 1);
    Tensor t;
    t.set_shape(5, 1, 1, 2, NCHW);
    t.attach_external(kElemS8, src.data());
    // Row r of the source holds 2r + 1 and 2r + 2, so channel 0 of the first block reads 1, 3, 5,
    // 7.
    const int8_t* out = t.int8_data(NHWC_M4);
    ASSERT_NE(out, nullptr);
    // Blocks at rows 0 and 1 (the second overlaps), [ch][row] inside.
    const int8_t expected[] = {1, 3, 5, 7, 2, 4, 6, 8, 3, 5, 7, 9, 4, 6, 8, 10};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    // The converted bytes belong to the tensor and stay in the type3 slot; the float slot is not
    // touched.
    EXPECT_FALSE(t.type3_external);
    EXPECT_EQ(t.data, nullptr);
}

// ---------------------------------------------------------------------------
// Slots, copies, half conversion
// ---------------------------------------------------------------------------

TEST(TensorSlots, AttachExternalByElementType) {
    // One array can serve all types because only pointers are compared and no element is read
    // through them.
    uint8_t array[16] = {};
    for (int32_t type : {0, 1, 2, 3, 4, 5, 7, -1}) {
        Tensor t;
        t.attach_external(type, array);
        const void* got = nullptr;
        bool ext = false;
        switch (type) {
            case 0: got = t.data, ext = t.data_external; break;
            case 1: got = t.half_data, ext = t.half_external; break;
            case 3: got = t.type3_data, ext = t.type3_external; break;
            case 4: got = t.type4_data, ext = t.type4_external; break;
            case 5: got = t.type5_data, ext = t.type5_external; break;
            default: got = t.u8_data, ext = t.u8_external; break;  // 2, 7, anything else
        }
        EXPECT_EQ(got, array) << "elem_type " << type;
        EXPECT_TRUE(ext) << "elem_type " << type;
    }
    Tensor t;
    // Attaching null leaves the slot empty and not marked external, so a later request can still
    // allocate.
    t.attach_external(kElemFloat32, nullptr);
    EXPECT_EQ(t.data, nullptr);
    EXPECT_FALSE(t.data_external);
}

TEST(TensorSlots, AttachReplacesOwnedBuffer) {
    float array[4] = {1, 2, 3, 4};
    Tensor t;
    t.set_shape(1, 1, 1, 4, NHWC);
    ASSERT_NE(t.ensure_data(), nullptr);
    t.attach_external(kElemFloat32, array);  // the owned buffer is freed (checked by sanitizers)
    EXPECT_EQ(t.data, array);
    EXPECT_TRUE(t.data_external);
    // An attached array satisfies ensure_data, which then returns it without allocating.
    EXPECT_EQ(t.ensure_data(), array);
}

TEST(TensorSlots, CopyTo) {
    std::vector<float> src(24);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i) * 0.5f;
    Tensor a;
    a.set_shape(2, 3, 2, 2, NCHW);
    a.attach_external(kElemFloat32, src.data());
    Tensor b;
    ASSERT_TRUE(a.copy_to(b));
    EXPECT_EQ(b.n, 2);
    EXPECT_EQ(b.h, 3);
    EXPECT_EQ(b.w, 2);
    EXPECT_EQ(b.c, 2);
    EXPECT_EQ(b.layout, NCHW);
    ASSERT_NE(b.data, nullptr);
    // The copy has its own memory, so it doesn't depend on the array behind a.
    EXPECT_NE(b.data, src.data());
    EXPECT_FALSE(b.data_external);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(b.data[i], src[i]);

    // A source without a buffer gets a zeroed one and so does the copy.
    Tensor c, d;
    c.set_shape(1, 1, 2, 3, NHWC);
    // Copying can change the source too: c has no buffer yet and is given one along with d.
    ASSERT_TRUE(c.copy_to(d));
    ASSERT_NE(c.data, nullptr);
    ASSERT_NE(d.data, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.data[i], 0.f);
}

TEST(TensorSlots, HalfToFloat) {
    // Ten values leave a remainder after groups of 4 or 8, so a conversion that works in groups
    // must also handle the tail.
    std::vector<uint16_t> half = {0x3C00, 0xC000, 0x0001, 0x8000, 0x7C00, 0x3555, 0x0000, 0x3800, 0x4400, 0xBC00};
    Tensor t;
    t.set_shape(1, 1, 1, int32_t(half.size()), NCHW);
    t.attach_external(kElemHalf, half.data());
    t.half_to_float();
    ASSERT_NE(t.data, nullptr);
    EXPECT_FALSE(t.data_external);
    // The scalar conversion gives the expected value, and the match must be exact.
    for (size_t i = 0; i < half.size(); ++i) EXPECT_EQ(t.data[i], half_to_float_value(half[i])) << i;

    Tensor none;
    none.set_shape(1, 1, 1, 4, NCHW);
    // Without half data the call does nothing, and in particular it allocates no zeroed float
    // buffer as float_data would.
    none.half_to_float();
    EXPECT_EQ(none.data, nullptr);
}

}  // namespace
