// Colour conversions against an in-test integer model of the fixed-point
// arithmetic, on every row choice (SSE2 baseline, SSSE3, AVX2), odd sizes,
// strides wider than the row and canary-guarded destinations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "image/convert.h"
#include "image/convert_row.h"
#include "image/image_desc.h"
#include "image_test_util.h"

namespace {

using namespace TAVRO_IMAGE;
using tavro_image_test::I420;
using tavro_image_test::Plane;
using tavro_image_test::packed_desc;
using tavro_image_test::image_levels;
using tavro_test::CpuLevel;
using tavro_test::ScopedCpuLevel;

// ---- the model -------------------------------------------------------------

int clamp255(int v) { return std::min(255, std::max(0, v)); }

// BT.601 in 6-bit fixed point; standard coefficients when !red_first.
void model_yuv(int y, int u, int v, bool red_first, int out[3]) {
    // The weights are 64ths and carry a minus sign that the formulas below cancel, so -128 adds
    // 2.0 times the chroma offset. Red-first order exchanges ub with vr and ug with vg; together
    // with the plane swap it gives the same colour with entries 0 and 2 exchanged.
    const int ub = red_first ? -102 : -128, ug = red_first ? 52 : 25, vg = red_first ? 25 : 52,
              vr = red_first ? -128 : -102;
    const int c1 = red_first ? v : u, c2 = red_first ? u : v;  // red-first swaps the planes
    // Multiplying by 257 spreads the byte over 16 bits, and the product is scaled back by the
    // shift. The largest product, 65535 * 18997 = 1244968395, fits in 32 bits. For y = 16 the
    // result is 1191, which leaves 31 after subtracting 1160 and so becomes 0 after the final
    // shift.
    const int y1 = static_cast<int>((static_cast<uint32_t>(y) * 257u * 18997u) >> 16);
    // The ub * 128 term recentres chroma, so a sample of 128 contributes nothing. For y = 81, u =
    // 90, standard order, the sum is 4874 - 4864 = 10, and 10 >> 6 = 0. The clamp comes after the
    // shift because sums can lie on either side of the byte range.
    out[0] = clamp255((ub * 128 - 1160 + y1 - ub * c1) >> 6);
    out[1] = clamp255(((ug + vg) * 128 - 1160 + y1 - ug * c1 - vg * c2) >> 6);
    out[2] = clamp255((vr * 128 - 1160 + y1 - vr * c2) >> 6);
}



// Bytes per pixel and where first/green/third go for codes 16..21 (-1: 255).
struct PackedOut {
    // pos is indexed by the destination byte and holds the model channel to put there. With bpp 3
    // the last entry is never read.
    int code, bpp, pos[4];
    bool red_first;
};
// Even codes keep the standard channel order and odd ones are red-first. Codes 18 and 19 put the
// constant 255 after the colours, 20 and 21 before them.
const PackedOut kPackedOuts[] = {
    {16, 3, {0, 1, 2, -1}, false}, {17, 3, {0, 1, 2, -1}, true},  {18, 4, {0, 1, 2, -1}, false},
    {19, 4, {0, 1, 2, -1}, true},  {20, 4, {-1, 0, 1, 2}, false}, {21, 4, {-1, 0, 1, 2}, true},
};

// Slow reference for codes 16 to 21: every pixel is computed alone, so the result cannot depend on
// block size or on how rows are paired.
void model_i420_to_packed(I420& in, Plane& out, const PackedOut& o) {
    for (int i = 0; i < in.y.rows; ++i)
        for (int j = 0; j < in.y.row_bytes; ++j) {
            int c[3];
            // Halving both indices lets a 2 x 2 block share one chroma sample. In a row of 7
            // pixels the last one, j = 6, reads sample 3, the last of the four.
            model_yuv(in.y.at(i, j), in.u.at(i / 2, j / 2), in.v.at(i / 2, j / 2), o.red_first, c);
            uint8_t* px = out.row(i) + j * o.bpp;
            for (int b = 0; b < o.bpp; ++b) px[b] = static_cast<uint8_t>(o.pos[b] < 0 ? 255 : c[o.pos[b]]);
        }
}

// Channel positions (b, g, r) and size of the packed sources of codes 6..15.
struct PackedIn {
    // b, g and r are byte offsets inside one pixel. A fourth byte, where there is one, has no
    // offset here and does not enter the model.
    int code, bpp, b, g, r;
};
// Only the sources of the conversions to I420 are listed; the gray codes 6 to 9 have their own
// table inside the test that uses them.
const PackedIn kPackedIns[] = {
    {10, 3, 2, 1, 0}, {11, 3, 0, 1, 2}, {12, 4, 2, 1, 0},
    {13, 4, 0, 1, 2}, {14, 4, 3, 2, 1}, {15, 4, 1, 2, 3},
};

// The weights add up to 111, so black gives 16 and white gives (111 * 255 >> 7) + 16 = 237. The
// shift truncates, with no rounding term.
int model_luma(const uint8_t* p, const PackedIn& l) { return ((13 * p[l.b] + 65 * p[l.g] + 33 * p[l.r]) >> 7) + 16; }

// Reference for codes 10 to 15. Luma is taken per pixel; chroma is computed from colours averaged
// over a 2 x 2 block first, not by averaging the chroma of four pixels.
void model_packed_to_i420(Plane& in, I420& out, const PackedIn& l) {
    const int w = out.y.row_bytes, h = out.y.rows;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) out.y.at(i, j) = static_cast<uint8_t>(model_luma(in.row(i) + j * l.bpp, l));
    // Rounds halves up at each use. Nesting it is not the same as one mean of four: for 0, 1, 0, 0
    // the nested form gives avg(1, 0) = 1, whereas (1 + 2) >> 2 would give 0.
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    for (int i = 0; i < (h + 1) / 2; ++i)
        for (int k = 0; k < (w + 1) / 2; ++k) {
            // With an odd height the last row is paired with itself: for h = 3 and i = 1, r0 is 2
            // and r1 is min(3, 2) = 2. This keeps the read inside the image.
            const int r0 = 2 * i, r1 = std::min(2 * i + 1, h - 1);
            // The same rule for columns: the last column of an odd width is averaged with itself.
            const int c0 = 2 * k, c1 = std::min(2 * k + 1, w - 1);
            int ch[3];
            const int off[3] = {l.b, l.g, l.r};
            for (int c = 0; c < 3; ++c) {
                // Rows are averaged first and columns second. The model fixes this order because
                // every step rounds, so changing the nesting can change the last bit.
                const int left = avg(in.row(r0)[c0 * l.bpp + off[c]], in.row(r1)[c0 * l.bpp + off[c]]);
                const int right = avg(in.row(r0)[c1 * l.bpp + off[c]], in.row(r1)[c1 * l.bpp + off[c]]);
                ch[c] = avg(left, right);
            }
            // Each chroma formula has weights that sum to zero, so any gray gives exactly 128. The
            // shift of a negative sum must round down, as an arithmetic shift does; a division by
            // 256 would round towards zero and differ by one.
            out.u.at(i, k) = static_cast<uint8_t>(((112 * ch[0] - 74 * ch[1] - 38 * ch[2]) >> 8) + 128);
            out.v.at(i, k) = static_cast<uint8_t>(((112 * ch[2] - 94 * ch[1] - 18 * ch[0]) >> 8) + 128);
        }
}

struct Size {
    int w, h;
};
// Widths either side of the 8- and 16-pixel blocks, odd sizes, 1 x 1.
const Size kSizes[] = {{1, 1}, {2, 2}, {3, 3}, {7, 5}, {8, 2}, {9, 3}, {15, 4}, {16, 1},
                       {17, 7}, {24, 2}, {31, 3}, {32, 2}, {33, 5}, {40, 3}, {47, 2}};

class ConvertLevels : public ::testing::TestWithParam<CpuLevel> {
protected:
    // The requirement sits in SetUp so that, on a machine without the level, the case ends before
    // its body selects rows the processor cannot run.
    void SetUp() override { TAVRO_REQUIRE_CPU_LEVEL(GetParam()); }
};

// ---- exact values ------------------------------------------------------------

TEST_P(ConvertLevels, KnownYuvTriples) {
    // Holds for the whole body: while this object lives, features above the chosen level are
    // masked, so convert picks its rows as a processor of that level would.
    ScopedCpuLevel level(GetParam());
    struct Case {
        int y, u, v, r, g, b;
    };
    // Black, white and three strong colours, worked out by the fixed-point formula rather than
    // ideal values. For 81, 90, 240 red is (4874 + 102 * 112) >> 6 = 16298 >> 6 = 254, not 255.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {81, 90, 240, 254, 0, 0},
        {145, 54, 34, 0, 255, 2}, {41, 240, 110, 0, 0, 253},
    };
    for (const Case& c : cases) {
        for (int w : {1, 8, 13}) {  // portable only, vector only, both
            I420 in(w, 2, 3);
            in.y.fill_rows(static_cast<uint8_t>(c.y));
            in.u.fill_rows(static_cast<uint8_t>(c.u));
            in.v.fill_rows(static_cast<uint8_t>(c.v));
            for (int code : {16, 17}) {
                Plane out(3 * w, 2, 5);
                ImageDesc s = in.desc(), d = packed_desc(out, w, 2);
                ASSERT_EQ(0, convert(&s, &d, code));
                // Code 17 writes red first and code 16 blue first, so the expected triple is
                // turned round for 17 while green stays in the middle.
                const int want[3] = {code == 17 ? c.r : c.b, c.g, code == 17 ? c.b : c.r};
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 3 * w; ++j)
                        ASSERT_EQ(want[j % 3], out.row(i)[j]) << "yuv " << c.y << "," << c.u << "," << c.v
                                                              << " code " << code << " width " << w;
            }
        }
    }
}

TEST_P(ConvertLevels, BlueBlockToI420) {
    ScopedCpuLevel level(GetParam());
    // Two pixels are less than a 16-pixel block, 16 are exactly one, and 18 leave two pixels over
    // after it.
    for (int w : {2, 16, 18}) {
        Plane in(4 * w, 2, 4);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < w; ++j) {
                uint8_t* p = in.row(i) + 4 * j;
                p[0] = 255; p[1] = 0; p[2] = 0; p[3] = 255;
            }
        I420 out(w, 2, 2);
        ImageDesc s = packed_desc(in, w, 2), d = out.desc();
        ASSERT_EQ(0, convert(&s, &d, BGRA_TO_I420));
        for (int j = 0; j < w; ++j) {
            // Only blue contributes: 13 * 255 = 3315, 3315 >> 7 = 25, and 25 + 16 = 41.
            EXPECT_EQ(41, out.y.at(0, j));
            EXPECT_EQ(41, out.y.at(1, j));
        }
        for (int k = 0; k < w / 2; ++k) {
            // 112 * 255 = 28560, 28560 >> 8 = 111, and 111 + 128 = 239.
            EXPECT_EQ(239, out.u.at(0, k));
            // -18 * 255 = -4590, which shifts down to -18 and gives 110. Rounding towards zero
            // would give 111, so this value also pins the rounding of negative sums.
            EXPECT_EQ(110, out.v.at(0, k));
        }
    }
}

// A 3 x 3 image: column 2 takes chroma column 1, row 2 chroma row 1.
TEST_P(ConvertLevels, OddSizeUsesLastChromaSample) {
    ScopedCpuLevel level(GetParam());
    I420 in(3, 3, 1);
    in.y.fill_rows(128);
    in.u.fill_rows(128);
    in.v.fill_rows(128);
    in.v.at(1, 1) = 240;  // only pixel (2, 2) sees it
    Plane out(9, 3, 2);
    ImageDesc s = in.desc(), d = packed_desc(out, 3, 3);
    ASSERT_EQ(0, convert(&s, &d, I420_TO_RGB));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const bool hit = i == 2 && j == 2;
            // Byte 0 is red here. Neutral chroma with luma 128 gives 8375 >> 6 = 130, while v =
            // 240 adds 102 * 112 and clamps to 255, so a threshold of 200 separates the two
            // clearly.
            EXPECT_EQ(hit, out.row(i)[3 * j] > 200) << i << "," << j;
        }
}

// ---- random images against the model --------------------------------------

TEST_P(ConvertLevels, I420ToPackedMatchesModel) {
    ScopedCpuLevel level(GetParam());
    // A fixed seed gives the same images on every run and at every level, so a failure can be
    // reproduced.
    std::mt19937 rng(7767517);
    for (const PackedOut& o : kPackedOuts)
        for (const Size& sz : kSizes) {
            I420 in(sz.w, sz.h, 5);
            in.y.randomize(rng);
            in.u.randomize(rng);
            in.v.randomize(rng);
            // The model's plane has the same row size and padding as the tested one, so the two
            // can be compared row by row.
            Plane out(sz.w * o.bpp, sz.h, 9), want(sz.w * o.bpp, sz.h, 9);
            model_i420_to_packed(in, want, o);
            ImageDesc s = in.desc(), d = packed_desc(out, sz.w, sz.h);
            ASSERT_EQ(0, convert(&s, &d, o.code));
            const std::string what = "code " + std::to_string(o.code) + " " + std::to_string(sz.w) + "x" +
                                     std::to_string(sz.h);
            ASSERT_TRUE(tavro_image_test::same_rows(want, out, what));
            // Matching rows alone would not show a vector store that runs past the end of a row;
            // the margins around the rows do.
            ASSERT_TRUE(out.check_margins()) << what;
        }
}

// A packed destination whose stride is below the row would have its rows
// overlap, and what ends there depends on the order of the writes (the AVX2
// plane kernel writes the vector part of every row first): refused at every
// level with nothing written; a stride of exactly one row converts.
TEST_P(ConvertLevels, I420ToPackedRefusesOverlappingRows) {
    ScopedCpuLevel level(GetParam());
    std::mt19937 rng(7767517);
    struct Case {
        const char* what;
        // stride_less is in bytes, not pixels, so the same case leaves a different part of a pixel
        // missing for 3-byte and 4-byte formats.
        int w, h, stride_less;  // destination stride = row bytes - stride_less
    };
    const Case cases[] = {
        {"40x4, 3 bytes short (stride 117 for code 17)", 40, 4, 3},
        {"one byte short", 40, 4, 1},
        {"one pixel short, 16-pixel blocks only", 32, 3, 4},
        {"odd size", 17, 5, 2},
        {"stride 0", 24, 2, 24 * 4},
        {"exactly one row", 40, 4, 0},
    };
    for (const PackedOut& o : kPackedOuts)
        for (const Case& c : cases) {
            const int row = c.w * o.bpp;
            // Keeps the stride from going negative. The "stride 0" case takes off 24 * 4 = 96
            // bytes, which is the whole row at 4 bytes per pixel but more than the 72 bytes of a
            // 3-byte row.
            const int stride = c.stride_less >= row ? 0 : row - c.stride_less;
            const std::string what = std::string(c.what) + ", code " + std::to_string(o.code);
            I420 in(c.w, c.h, 3);
            in.randomize(rng);
            Plane out(row, c.h, 0);
            ImageDesc s = in.desc(), d = packed_desc(out, c.w, c.h);
            // Only the descriptor is narrowed. The plane behind it still has room for full rows,
            // so the refusal is tested without a buffer that is really too small.
            d.stride[0] = stride;
            if (c.stride_less != 0) {
                EXPECT_EQ(-1, convert(&s, &d, o.code)) << what;
                // The return value is not enough: a conversion that wrote some rows before
                // noticing the stride would also return -1.
                EXPECT_TRUE(out.untouched()) << what;
                continue;
            }
            Plane want(row, c.h, 0);
            model_i420_to_packed(in, want, o);
            ASSERT_EQ(0, convert(&s, &d, o.code)) << what;
            EXPECT_TRUE(tavro_image_test::same_rows(want, out, what));
            EXPECT_TRUE(out.check_margins()) << what;
        }
}

TEST_P(ConvertLevels, PackedToI420AndGrayMatchModel) {
    ScopedCpuLevel level(GetParam());
    std::mt19937 rng(42);
    for (const PackedIn& l : kPackedIns)
        for (const Size& sz : kSizes) {
            Plane in(sz.w * l.bpp, sz.h, 3);
            in.randomize(rng);
            I420 out(sz.w, sz.h, 4), want(sz.w, sz.h, 4);
            model_packed_to_i420(in, want, l);
            ImageDesc s = packed_desc(in, sz.w, sz.h), d = out.desc();
            ASSERT_EQ(0, convert(&s, &d, l.code));
            const std::string what = "code " + std::to_string(l.code) + " " + std::to_string(sz.w) + "x" +
                                     std::to_string(sz.h);
            ASSERT_TRUE(tavro_image_test::same_rows(want.y, out.y, what + " Y"));
            ASSERT_TRUE(tavro_image_test::same_rows(want.u, out.u, what + " U"));
            ASSERT_TRUE(tavro_image_test::same_rows(want.v, out.v, what + " V"));
            ASSERT_TRUE(out.y.check_margins() && out.u.check_margins() && out.v.check_margins()) << what;
        }
    // Gray: codes 6, 8, 9 share the luma formula; 7 has its own.
    const struct { int code, bpp, b, g, r; } grays[] = {{6, 3, 0, 1, 2}, {7, 3, 2, 1, 0}, {8, 4, 0, 1, 2}, {9, 4, 2, 1, 0}};
    // Each gray result is checked against a formula evaluated in place, pixel by pixel, so no
    // model plane is needed.
    for (const auto& g : grays)
        for (const Size& sz : kSizes) {
            Plane in(sz.w * g.bpp, sz.h, 3);
            in.randomize(rng);
            Plane out(sz.w, sz.h, 6);
            ImageDesc s = packed_desc(in, sz.w, sz.h), d = packed_desc(out, sz.w, sz.h);
            ASSERT_EQ(0, convert(&s, &d, g.code));
            for (int i = 0; i < sz.h; ++i)
                for (int j = 0; j < sz.w; ++j) {
                    const uint8_t* p = in.row(i) + j * g.bpp;
                    // 4224 is 16 * 256 + 128: the offset of 16 plus half a unit for rounding.
                    // White gives (220 * 255 + 4224) >> 8 = 235 here, against 237 from model_luma,
                    // so the two formulas cannot stand in for each other.
                    const int want = g.code == 7 ? (66 * p[0] + 129 * p[1] + 25 * p[2] + 4224) >> 8
                                                 : model_luma(p, {0, g.bpp, g.b, g.g, g.r});
                    ASSERT_EQ(want, out.at(i, j)) << "gray code " << g.code << " at " << i << "," << j;
                }
            ASSERT_TRUE(out.check_margins());
        }
}

TEST_P(ConvertLevels, ReordersMoveBytes) {
    ScopedCpuLevel level(GetParam());
    std::mt19937 rng(3);
    for (int code : {0, 1, 2})
        for (const Size& sz : kSizes)
            for (int pad : {0, 5}) {  // 0: contiguous planes, handled as one row
                // Code 1 drops the fourth byte; codes 0 and 2 widen three bytes to four.
                const int sb = code == 1 ? 4 : 3, db = code == 1 ? 3 : 4;
                Plane in(sz.w * sb, sz.h, pad);
                in.randomize(rng);
                Plane out(sz.w * db, sz.h, pad);
                ImageDesc s = packed_desc(in, sz.w, sz.h), d = packed_desc(out, sz.w, sz.h);
                ASSERT_EQ(0, convert(&s, &d, code));
                for (int i = 0; i < sz.h; ++i)
                    for (int j = 0; j < sz.w; ++j) {
                        const uint8_t* p = in.row(i) + j * sb;
                        const uint8_t* q = out.row(i) + j * db;
                        // Code 2 also exchanges the first and third bytes. Green is in the middle
                        // either way, so it needs no case.
                        const int w0 = code == 2 ? p[2] : p[0], w2 = code == 2 ? p[0] : p[2];
                        ASSERT_EQ(w0, q[0]);
                        ASSERT_EQ(p[1], q[1]);
                        ASSERT_EQ(w2, q[2]);
                        // The added fourth byte has no source and must be opaque. When narrowing,
                        // q[3] would already belong to the next pixel.
                        if (db == 4) {
                            ASSERT_EQ(255, q[3]);
                        }
                    }
                ASSERT_TRUE(out.check_margins()) << "code " << code;
            }
}

TEST_P(ConvertLevels, SemiPlanarRoundTrip) {
    ScopedCpuLevel level(GetParam());
    std::mt19937 rng(11);
    for (const Size& sz : kSizes)
        for (int pad : {0, 3})
            for (bool nv21 : {false, true}) {
                // Chroma sizes round up, so a 7 x 5 image has 4 x 3 samples and its last column
                // and row keep their own chroma.
                const int cw = (sz.w + 1) / 2, ch = (sz.h + 1) / 2;
                I420 in(sz.w, sz.h, pad);
                in.y.randomize(rng);
                in.u.randomize(rng);
                in.v.randomize(rng);
                // Interleaved stride: the width rounded up to even (contiguous when pad = 0).
                Plane y(sz.w, sz.h, pad), uv(2 * cw, ch, pad);
                // The destination's width and height stay zero; the call is expected to succeed
                // with the size taken from the source alone.
                ImageDesc s = in.desc(), d{};
                d.plane[0] = y.data(); d.stride[0] = y.stride;
                d.plane[1] = uv.data(); d.stride[1] = uv.stride;
                ASSERT_EQ(0, convert(&s, &d, nv21 ? I420_TO_NV21 : I420_TO_NV12));
                ASSERT_TRUE(tavro_image_test::same_rows(in.y, y, "Y"));
                for (int i = 0; i < ch; ++i)
                    for (int k = 0; k < cw; ++k) {
                        // NV12 stores U in the even bytes and V in the odd ones; NV21 is the other
                        // way round.
                        ASSERT_EQ(nv21 ? in.v.at(i, k) : in.u.at(i, k), uv.at(i, 2 * k));
                        ASSERT_EQ(nv21 ? in.u.at(i, k) : in.v.at(i, k), uv.at(i, 2 * k + 1));
                    }
                ASSERT_TRUE(y.check_margins() && uv.check_margins());

                I420 back(sz.w, sz.h, pad);
                // Now the semi-planar image is the source, so its descriptor needs the size that
                // was left out when it was the destination.
                ImageDesc bs{}, bd = back.desc();
                bs.plane[0] = y.data(); bs.stride[0] = y.stride;
                bs.plane[1] = uv.data(); bs.stride[1] = uv.stride;
                bs.width[0] = sz.w; bs.height[0] = sz.h;
                ASSERT_EQ(0, convert(&bs, &bd, nv21 ? NV21_TO_I420 : NV12_TO_I420));
                ASSERT_TRUE(tavro_image_test::same_rows(in.y, back.y, "Y back"));
                // The comparison with the original can be exact because these conversions only
                // move bytes and do no arithmetic.
                ASSERT_TRUE(tavro_image_test::same_rows(in.u, back.u, "U back"));
                ASSERT_TRUE(tavro_image_test::same_rows(in.v, back.v, "V back"));
                ASSERT_TRUE(back.u.check_margins() && back.v.check_margins());
            }
}

// Runs every ConvertLevels case once per level and puts the level's name in the test name, so a
// failure shows which row choice was active.
INSTANTIATE_TEST_SUITE_P(Image, ConvertLevels, ::testing::ValuesIn(image_levels()),
                         [](const ::testing::TestParamInfo<CpuLevel>& i) {
                             return std::string(tavro_test::cpu_level_name(i.param));
                         });

// ---- vector rows against portable rows --------------------------------------

TEST(ConvertRows, VectorRowsMatchPortableRows) {
    // The rows are called directly below, without the level dispatch that convert goes through, so
    // the processor must really have SSSE3.
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kSsse3);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    auto random_bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(byte(rng));
        return v;
    };
    // Direct calls use whole 8-pixel blocks only; leftover pixels are covered by the tests that go
    // through convert.
    for (int w = 8; w <= 64; w += 8) {
        const auto y = random_bytes(w), u = random_bytes(w / 2), v = random_bytes(w / 2);
        for (const YuvConstants* k : {&kYuvI601Constants, &kYvuI601Constants})
            for (PackedOrder o : {PackedOrder::kColor3, PackedOrder::kColor3Alpha, PackedOrder::kAlphaColor3}) {
                // Both buffers start filled with 1 and are compared whole, including the 16 bytes
                // past the longest row, so a store beyond the row shows up as a difference.
                std::vector<uint8_t> a(4 * w + 16, 1), b(4 * w + 16, 1);
                yuv_to_packed_row_c(y.data(), u.data(), v.data(), a.data(), w, k, o);
                yuv_to_packed_row_ssse3(y.data(), u.data(), v.data(), b.data(), w, k, o);
                ASSERT_EQ(a, b) << "yuv row width " << w;
            }
    }
    const PackedLayout layouts[] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 3, 2, 1}, {4, 1, 2, 3}};
    for (int w = 16; w <= 64; w += 16)
        for (const PackedLayout& l : layouts) {
            // Two source rows are needed because one chroma row is computed from a pair of rows;
            // the luma check uses only the first.
            const auto s0 = random_bytes(w * l.bpp), s1 = random_bytes(w * l.bpp);
            std::vector<uint8_t> a(w + 8, 1), b(w + 8, 1), au(w / 2 + 8, 1), bu(w / 2 + 8, 1), av(au), bv(bu);
            packed_to_y_row_c(s0.data(), a.data(), w, l);
            packed_to_y_row_ssse3(s0.data(), b.data(), w, l);
            ASSERT_EQ(a, b) << "y row width " << w;
            packed_to_uv_row_c(s0.data(), s1.data(), au.data(), av.data(), w, l);
            packed_to_uv_row_ssse3(s0.data(), s1.data(), bu.data(), bv.data(), w, l);
            ASSERT_EQ(au, bu) << "u row width " << w;
            ASSERT_EQ(av, bv) << "v row width " << w;
        }
    for (int w = 16; w <= 48; w += 16) {
        const auto s3 = random_bytes(3 * w), s4 = random_bytes(4 * w);
        // With swap set the first and third colour bytes change places while widening, so both
        // settings are compared.
        for (bool swap : {false, true}) {
            std::vector<uint8_t> a(4 * w + 8, 1), b(4 * w + 8, 1);
            packed3_to_packed4_row_c(s3.data(), a.data(), w, swap);
            packed3_to_packed4_row_ssse3(s3.data(), b.data(), w, swap);
            ASSERT_EQ(a, b);
        }
        std::vector<uint8_t> a(3 * w + 8, 1), b(3 * w + 8, 1);
        packed4_to_packed3_row_c(s4.data(), a.data(), w);
        packed4_to_packed3_row_ssse3(s4.data(), b.data(), w);
        ASSERT_EQ(a, b);
    }
    for (int n = 16; n <= 48; n += 16) {
        // n counts pairs: merging takes n bytes from each plane and produces 2 * n, and splitting
        // does the reverse.
        const auto p = random_bytes(n), q = random_bytes(n), m = random_bytes(2 * n);
        std::vector<uint8_t> a(2 * n + 8, 1), b(2 * n + 8, 1);
        merge_uv_row_c(p.data(), q.data(), a.data(), n);
        merge_uv_row_sse2(p.data(), q.data(), b.data(), n);
        ASSERT_EQ(a, b);
        std::vector<uint8_t> e1(n + 8, 1), o1(n + 8, 1), e2(e1), o2(o1);
        split_uv_row_c(m.data(), e1.data(), o1.data(), n);
        split_uv_row_sse2(m.data(), e2.data(), o2.data(), n);
        ASSERT_EQ(e1, e2);
        ASSERT_EQ(o1, o2);
    }
}

// The AVX2 YUV row against the portable row: every multiple of its 16-pixel
// block up to 64, all orders and both tables, with saturating extremes mixed in.
TEST(ConvertRows, Avx2YuvRowMatchesPortableRow) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvx2Fma);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    const uint8_t extremes[] = {0, 16, 128, 235, 240, 255};
    auto random_bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        // Every fifth byte comes from the extremes. With y = u = 255 the blue sum is 17836 + 128 *
        // 127 = 34092, above the 32767 a signed 16-bit lane can hold, so arithmetic that wraps
        // instead of saturating would give a wrong colour.
        for (size_t i = 0; i < n; ++i)
            v[i] = i % 5 == 0 ? extremes[static_cast<size_t>(byte(rng)) % 6] : static_cast<uint8_t>(byte(rng));
        return v;
    };
    for (int w = 16; w <= 64; w += 16) {
        const auto y = random_bytes(w), u = random_bytes(w / 2), v = random_bytes(w / 2);
        for (const YuvConstants* k : {&kYuvI601Constants, &kYvuI601Constants})
            for (PackedOrder o : {PackedOrder::kColor3, PackedOrder::kColor3Alpha, PackedOrder::kAlphaColor3}) {
                std::vector<uint8_t> a(4 * w + 16, 1), b(4 * w + 16, 1);
                yuv_to_packed_row_c(y.data(), u.data(), v.data(), a.data(), w, k, o);
                yuv_to_packed_row_avx2(y.data(), u.data(), v.data(), b.data(), w, k, o);
                ASSERT_EQ(a, b) << "avx2 yuv row width " << w << " order " << static_cast<int>(o);
            }
    }
}

// Whole conversions give the same bytes on every row choice for every width
// around the block boundaries, 1 .. 40.
TEST(ConvertRows, LevelsAgreeOnEveryWidth) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kSsse3);
    std::mt19937 rng(5);
    for (int w = 1; w <= 40; ++w) {
        const int h = 3;
        I420 in(w, h, 2);
        in.y.randomize(rng);
        in.u.randomize(rng);
        in.v.randomize(rng);
        // One 4-byte-wide plane serves all packed sources. A 3-byte or gray code uses only part of
        // each row, which the descriptor's stride allows.
        Plane p4(4 * w, h, 1);
        p4.randomize(rng);
        for (int code : {16, 17, 18, 21, 10, 13, 14, 8, 0, 1}) {
            // Holds for the codes in this list. It is not a general rule, since codes from 24 up
            // have a semi-planar source.
            const bool from_i420 = code >= 16;
            Plane out_a(4 * w, h, 3);
            I420 ia(w, h, 1);
            // The level is scoped inside the lambda, so its masking ends with each run and the
            // next run starts from the unmasked state.
            auto run = [&](CpuLevel lv, Plane& out, I420& io) {
                ScopedCpuLevel level(lv);
                ImageDesc s = from_i420 ? in.desc() : packed_desc(p4, w, h);
                ImageDesc d = code >= 10 && code <= 15 ? io.desc() : packed_desc(out, w, h);
                return convert(&s, &d, code);
            };
            // The SSE2 baseline is the reference. It is not checked against the model here, only
            // the other levels against it.
            ASSERT_EQ(0, run(CpuLevel::kSse2, out_a, ia));
            for (CpuLevel lv : {CpuLevel::kSsse3, CpuLevel::kAvx2Fma}) {
                if (!tavro_test::machine_supports(lv)) continue;  // the level's own suites skip loudly
                Plane out_b(4 * w, h, 3);
                I420 ib(w, h, 1);
                ASSERT_EQ(0, run(lv, out_b, ib));
                const std::string what = "code " + std::to_string(code) + " width " + std::to_string(w) +
                                         " " + tavro_test::cpu_level_name(lv);
                // Both kinds of output are compared for every code. The one a code does not write
                // must still hold its initial bytes in both runs.
                ASSERT_TRUE(tavro_image_test::same_rows(out_a, out_b, what));
                ASSERT_TRUE(tavro_image_test::same_rows(ia.y, ib.y, what));
                ASSERT_TRUE(tavro_image_test::same_rows(ia.u, ib.u, what));
                ASSERT_TRUE(tavro_image_test::same_rows(ia.v, ib.v, what));
            }
        }
    }
}

// The AVX2 two-row form (rows sharing one chroma row) and the plane form
// against the portable rows: multiples of the 16-pixel block through 32-pixel
// steps, up to 256 and the inspector's 224, every order and both tables,
// extremes mixed in.
TEST(ConvertRows, Avx2TwoRowsMatchPortableRows) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvx2Fma);
    std::mt19937 rng(4321);
    std::uniform_int_distribution<int> byte(0, 255);
    const uint8_t extremes[] = {0, 16, 128, 235, 240, 255};
    auto random_bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = i % 3 == 0 ? extremes[static_cast<size_t>(byte(rng)) % 6] : static_cast<uint8_t>(byte(rng));
        return v;
    };
    for (int w = 16; w <= 256; w += 16) {
        const auto y0 = random_bytes(w), y1 = random_bytes(w), u = random_bytes(w / 2), v = random_bytes(w / 2);
        for (const YuvConstants* k : {&kYuvI601Constants, &kYvuI601Constants})
            for (PackedOrder o : {PackedOrder::kColor3, PackedOrder::kColor3Alpha, PackedOrder::kAlphaColor3}) {
                std::vector<uint8_t> a0(4 * w + 16, 1), a1(a0), b0(a0), b1(a0), c0(a0);
                yuv_to_packed_row_c(y0.data(), u.data(), v.data(), a0.data(), w, k, o);
                yuv_to_packed_row_c(y1.data(), u.data(), v.data(), a1.data(), w, k, o);
                // Both rows are written in one call from a single chroma row, and each must equal
                // what the portable row gives for it alone.
                yuv_to_packed_2rows_avx2(y0.data(), y1.data(), u.data(), v.data(), b0.data(), b1.data(), w, k, o);
                yuv_to_packed_row_avx2(y0.data(), u.data(), v.data(), c0.data(), w, k, o);
                ASSERT_EQ(a0, b0) << "first row, width " << w << " order " << static_cast<int>(o);
                ASSERT_EQ(a1, b1) << "second row, width " << w << " order " << static_cast<int>(o);
                ASSERT_EQ(a0, c0) << "one row, width " << w << " order " << static_cast<int>(o);
                // The plane form on rows y0, y1 (chroma row u, v) and a last odd
                // row y0 (chroma row v, u), against the portable rows.
                std::vector<uint8_t> yp(y0), up(u), vp(v);
                // Three luma rows need two chroma rows. The second is made by exchanging u and v,
                // so a kernel that reused the first chroma row for the last luma row would give
                // different colours.
                yp.insert(yp.end(), y1.begin(), y1.end());
                yp.insert(yp.end(), y0.begin(), y0.end());
                up.insert(up.end(), v.begin(), v.end());
                vp.insert(vp.end(), u.begin(), u.end());
                // The stride leaves at least 16 spare bytes after each row. They are filled with 1
                // and compared too, so writes into the gap between rows are caught.
                const size_t stride = 4 * static_cast<size_t>(w) + 16;
                std::vector<uint8_t> want(3 * stride, 1), got(want);
                yuv_to_packed_row_c(y0.data(), u.data(), v.data(), want.data(), w, k, o);
                yuv_to_packed_row_c(y1.data(), u.data(), v.data(), want.data() + stride, w, k, o);
                // Row 2 has no partner and takes chroma row 1, which holds v in the U plane and u
                // in the V plane.
                yuv_to_packed_row_c(y0.data(), v.data(), u.data(), want.data() + 2 * stride, w, k, o);
                yuv_to_packed_plane_avx2(yp.data(), w, up.data(), w / 2, vp.data(), w / 2, got.data(),
                                         static_cast<int32_t>(stride), w, 3, k, o);
                ASSERT_EQ(want, got) << "plane, width " << w << " order " << static_cast<int>(o);
            }
    }
}

// Whole I420-to-packed conversions at every level give the bytes of the
// baseline level on widths 41..64 (the rest of 1..64 is above) and on the
// real frame widths, with odd heights (a last row without a partner).
TEST(ConvertRows, LevelsAgreeOnWideAndRealWidths) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kSsse3);
    std::mt19937 rng(77);
    std::vector<int> widths;
    for (int w = 41; w <= 64; ++w) widths.push_back(w);
    for (int w : {224, 225, 333, 640, 1280, 1920}) widths.push_back(w);
    for (int w : widths) {
        // Both heights are odd, and 5 gives the wide images two full row pairs before the single
        // last row.
        const int h = w > 64 ? 5 : 3;
        I420 in(w, h, 2);
        in.randomize(rng);
        for (int code : {16, 17, 18, 19, 20, 21}) {
            auto run = [&](CpuLevel lv, Plane& out) {
                ScopedCpuLevel level(lv);
                ImageDesc s = in.desc();
                ImageDesc d = packed_desc(out, w, h);
                return convert(&s, &d, code);
            };
            Plane want(4 * w, h, 3);
            ASSERT_EQ(0, run(CpuLevel::kSse2, want));
            for (CpuLevel lv : {CpuLevel::kSsse3, CpuLevel::kAvx2Fma}) {
                if (!tavro_test::machine_supports(lv)) continue;  // the level's own suites skip loudly
                Plane got(4 * w, h, 3);
                ASSERT_EQ(0, run(lv, got));
                ASSERT_TRUE(tavro_image_test::same_rows(want, got, "code " + std::to_string(code) + " width " +
                                                                       std::to_string(w) + " " +
                                                                       tavro_test::cpu_level_name(lv)));
                ASSERT_TRUE(got.check_margins());
            }
        }
    }
}

// ---- argument checks ---------------------------------------------------------

TEST(ConvertChecks, InvalidArgumentsWriteNothing) {
    I420 in(8, 8, 0);
    in.y.fill_rows(16);
    in.u.fill_rows(128);
    in.v.fill_rows(128);
    struct Case {
        const char* what;
        int w, h;
        bool null_u;
    };
    // Each case breaks one thing and leaves the rest of the source valid, so a refusal can be put
    // down to that argument.
    const Case cases[] = {{"width 0", 0, 8, false}, {"height 0", 8, 0, false}, {"negative width", -8, 8, false},
                          {"negative height", 8, -2, false}, {"null chroma", 8, 8, true}};
    for (const Case& c : cases)
        for (int code : {0, 1, 2, 6, 7, 8, 10, 13, 16, 17, 20, 22, 23, 24, 25}) {
            Plane out(64, 8, 0);
            I420 outi(8, 8, 0);
            ImageDesc s = in.desc();
            s.width[0] = c.w;
            s.height[0] = c.h;
            if (c.null_u) s.plane[1] = nullptr;
            // Clearing plane 1 means nothing to codes below 16, so for them the plane they do read
            // is cleared instead.
            if (c.null_u && code < 16) s.plane[0] = nullptr;  // packed sources use plane 0 only
            // Codes 10 to 15 and 24 up write three planes and get the I420 destination; the others
            // get the plain plane.
            const bool to_i420 = (code >= 10 && code <= 15) || code >= 24;
            ImageDesc d = to_i420 ? outi.desc() : packed_desc(out, 8, 8);
            // Codes 22 and 23 write a second plane. Pointing it at real memory keeps a null
            // destination from being the cause of the refusal.
            if (code == 22 || code == 23) d.plane[1] = out.row(4);
            EXPECT_EQ(-1, convert(&s, &d, code)) << c.what << " code " << code;
            // Both possible destinations are checked, whichever one the code was given, so a stray
            // write to either fails the case.
            EXPECT_TRUE(out.untouched() && outi.y.untouched() && outi.u.untouched() && outi.v.untouched())
                << c.what << " code " << code;
        }
}

}  // namespace
