// The dispatching entry points: convert by code, resize by format and
// crop_resize, as the inspector and other callers use them.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "image/image_desc.h"
#include "image/scale.h"
#include "image_test_util.h"
#include "support/guarded_buffer.h"

namespace {

using namespace TAVRO_IMAGE;
using tavro_image_test::I420;
using tavro_image_test::Plane;
using tavro_image_test::packed_desc;



// The inspector's two calls on flat frames: black and white.
TEST(ImageDispatch, FlatFramesGiveZerosAndFull) {
    // Luma 16 must come out as 0 and luma 235 as 255 in the three channels while both chroma
    // planes sit at the neutral 128. This is limited-range scaling: (235 - 16) * 255 / 219 = 255.
    for (const auto& c : {std::pair<int, int>{16, 0}, {235, 255}}) {
        I420 in(224, 224);
        in.y.fill_rows(static_cast<uint8_t>(c.first));
        in.u.fill_rows(128);
        in.v.fill_rows(128);
        // A row is 224 * 3 = 672 bytes with no padding. The plane starts filled with the canary
        // 165, so a byte the conversion skipped matches neither 0 nor 255.
        Plane rgb(672, 224, 0);
        ImageDesc s = in.desc(), d = packed_desc(rgb, 224, 224, kFormatPacked3_0);
        ASSERT_EQ(0, convert(&s, &d, I420_TO_RGB));
        for (int i = 0; i < 224; ++i)
            for (int k = 0; k < 672; ++k) ASSERT_EQ(c.second, rgb.row(i)[k]);
    }
}

TEST(ImageDispatch, NoOpCodesAndFormatsWriteNothing) {
    I420 in(16, 16);
    // Luma 50 differs from the canary 165, so copying it into the output would make untouched()
    // fail.
    in.y.fill_rows(50);
    Plane out(64, 16, 0);
    ImageDesc s = in.desc(), d = packed_desc(out, 16, 16, kFormatPacked4_0);
    for (int code : {3, 4, 5, 26, -1, 1000}) {
        EXPECT_EQ(0, convert(&s, &d, code)) << code;
        EXPECT_TRUE(out.untouched()) << code;
    }
    // The format changes in the source descriptor alone and the destination keeps its own. A
    // return of 0 therefore does not prove that pixels were written.
    for (int format : {7, 8, 10, -1}) {
        s.format = format;
        EXPECT_EQ(0, resize(&s, &d, 2)) << format;
        EXPECT_TRUE(out.untouched()) << format;
    }
}

TEST(ImageDispatch, ResizeChecksEveryFormat) {
    // The source has just 64 bytes behind it, so a claimed width of 40000 has to be refused before
    // a row is read.
    std::vector<uint8_t> big(64);
    Plane out(64, 8, 0);
    for (int32_t format : {0, 4, 6, 9}) {
        // Both descriptors are rebuilt for each format, so the zero height set at the end of one
        // pass does not leak into the next.
        ImageDesc s{}, d = packed_desc(out, 4, 4, kFormatI420);
        s.plane[0] = s.plane[1] = s.plane[2] = big.data();
        s.stride[0] = s.stride[1] = s.stride[2] = 8;
        d.plane[1] = d.plane[2] = out.data();
        s.format = format;
        s.width[0] = 40000;  // above every limit
        s.height[0] = 4;
        EXPECT_EQ(-1, resize(&s, &d, 2)) << "format " << format;
        s.width[0] = -4;
        EXPECT_EQ(-1, resize(&s, &d, 2)) << "format " << format;
        // The width goes back to a valid 4 first, so that the refusal of filter 3 is not owed to
        // the earlier bad width.
        s.width[0] = 4;
        EXPECT_EQ(-1, resize(&s, &d, 3)) << "format " << format;
        s.plane[0] = nullptr;
        EXPECT_EQ(-1, resize(&s, &d, 2)) << "format " << format;
        s.plane[0] = big.data();
        d.height[0] = 0;
        EXPECT_EQ(-1, resize(&s, &d, 2)) << "format " << format;
        EXPECT_TRUE(out.untouched()) << "format " << format;
    }
    // Null descriptors are an error, -1, unlike the unhandled codes and formats above, which give
    // 0.
    EXPECT_EQ(-1, resize(nullptr, nullptr, 2));
    EXPECT_EQ(-1, convert(nullptr, nullptr, 17));
}

// resize by format gives what the scalers give.
TEST(ImageDispatch, ResizeRunsTheScalerOfTheFormat) {
    std::mt19937 rng(21);
    // The paddings make the source strides 648, 331 and 329 and the output strides 224, 115 and
    // 113, so a swapped U and V stride changes the result.
    I420 in(640, 480, 8), out(224, 224), want(224, 224);
    in.randomize(rng);
    ImageDesc s = in.desc(), d = out.desc();
    ASSERT_EQ(0, resize(&s, &d, 2));
    ASSERT_EQ(0, scale_i420(in.y.data(), in.y.stride, in.u.data(), in.u.stride, in.v.data(), in.v.stride, 640, 480,
                            want.y.data(), want.y.stride, want.u.data(), want.u.stride, want.v.data(), want.v.stride,
                            224, 224, 2));
    EXPECT_TRUE(tavro_image_test::same_rows(want.y, out.y, "Y"));
    EXPECT_TRUE(tavro_image_test::same_rows(want.u, out.u, "U"));
    EXPECT_TRUE(tavro_image_test::same_rows(want.v, out.v, "V"));

    for (int32_t format : {1, 5}) {
        const int bpp = format == 1 ? 4 : 3;
        // Going from 33 x 21 to 17 x 40 shrinks the columns and grows the rows in one call. With 4
        // bytes per pixel the source stride is 33 * 4 + 5 = 137, so stride and row length differ.
        Plane p(33 * bpp, 21, 5), o(17 * bpp, 40, 3), w(17 * bpp, 40, 3);
        p.randomize(rng);
        ImageDesc ps = packed_desc(p, 33, 21, format), pd = packed_desc(o, 17, 40, format);
        ASSERT_EQ(0, resize(&ps, &pd, 1));
        ASSERT_EQ(0, scale_packed(p.data(), p.stride, 33, 21, w.data(), w.stride, 17, 40, bpp, 1));
        EXPECT_TRUE(tavro_image_test::same_rows(w, o, "packed"));
    }
}

// A region is x, y, width, height. In the first refused one x + width = 1 + 64 = 65 passes the 64
// columns by one.
TEST(ImageDispatch, CropResizeScalesTheRegion) {
    std::mt19937 rng(4);
    I420 in(64, 48, 3);
    in.randomize(rng);
    ImageDesc s = in.desc();
    // Out of bounds by one column or row, negative origin.
    for (const auto& r : {std::vector<int32_t>{1, 0, 64, 48}, {0, 1, 64, 48}, {-1, 0, 8, 8}, {0, -2, 8, 8}}) {
        I420 out(16, 16);
        ImageDesc d = out.desc();
        EXPECT_EQ(-1, crop_resize(&s, r.data(), &d, 2));
        EXPECT_TRUE(out.y.untouched() && out.u.untouched());
    }
    // Regions at the origin and inside: the same as resizing a view of the
    // region's own size (also at x = 0 or y = 0).
    for (const auto& r : {std::vector<int32_t>{0, 0, 32, 24}, {0, 10, 40, 20}, {6, 0, 30, 48}, {10, 8, 50, 36}}) {
        I420 out(20, 14), want(20, 14);
        ImageDesc d = out.desc(), wd = want.desc();
        ASSERT_EQ(0, crop_resize(&s, r.data(), &d, 2));
        // This copies the descriptor, not the pixels, so moving the view's pointers leaves s as it
        // was for the next region.
        ImageDesc view = s;
        view.plane[0] += r[1] * s.stride[0] + r[0];
        // The chroma origin is half the luma origin, rounded up. For the region at 10, 8 that is
        // column 5 and row 4, which is 4 * 38 + 5 = 157 bytes into U and 4 * 36 + 5 = 149 into V.
        for (int i = 1; i < 3; ++i) view.plane[i] += (r[0] + 1) / 2 + (r[1] != 0 ? ((r[1] + 1) / 2) * s.stride[i] : 0);
        view.width[0] = r[2];
        view.height[0] = r[3];
        ASSERT_EQ(0, resize(&view, &wd, 2));
        EXPECT_TRUE(tavro_image_test::same_rows(want.y, out.y, "crop Y"));
        EXPECT_TRUE(tavro_image_test::same_rows(want.u, out.u, "crop U"));
    }
    // Packed and single-plane views.
    Plane p(40 * 4, 30, 2);
    p.randomize(rng);
    for (int32_t format : {0, 9}) {
        const int bpp = format == 0 ? 4 : 1;
        ImageDesc ps = packed_desc(p, 40, 30, format);
        // The region ends exactly on the last row, 5 + 25 = 30. With x = 0 the view starts 5 * 162
        // = 810 bytes in, whether a pixel has 4 bytes or 1.
        const int32_t r[4] = {0, 5, 20, 25};
        Plane o(10 * bpp, 10, 1), w(10 * bpp, 10, 1);
        ImageDesc od = packed_desc(o, 10, 10, format), wd = packed_desc(w, 10, 10, format);
        ASSERT_EQ(0, crop_resize(&ps, r, &od, 1));
        ImageDesc view = ps;
        view.plane[0] += 5 * ps.stride[0];
        view.width[0] = 20;
        view.height[0] = 25;
        ASSERT_EQ(0, resize(&view, &wd, 1));
        EXPECT_TRUE(tavro_image_test::same_rows(w, o, "crop format " + std::to_string(format)));
    }
}

// Regions that would put the view pointer far outside the source (or make
// the size checks overflow in 32 bits) are refused before any arithmetic.
TEST(ImageDispatch, CropResizeRefusesIncompleteRegions) {
    I420 in(64, 48, 3), out(16, 16);
    ImageDesc s = in.desc(), d = out.desc();
    // Checking the sum alone is not enough: 1000000 - 999990 = 10 lies within the 48 rows, and
    // INT32_MAX + 8 would wrap to a negative number in 32 bits. Origin and size need their own
    // range checks before they are added.
    const std::vector<int32_t> regions[] = {
        {0, 1000000, 8, -999990},  // far row, negative height: y + h fits
        {1000000, 0, -999990, 8},  // far column, negative width
        {0, 0, 0, 8},              {0, 0, 8, 0},       {0, 0, -8, 8},
        {INT32_MAX, 0, INT32_MAX, 8}, {0, INT32_MAX, 8, INT32_MAX},
        {8, 8, INT32_MAX, 8},      {INT32_MIN, 0, 8, 8},
    };
    for (int32_t format : {kFormatI420, kFormatPlane, kFormatPacked4_0, kFormatPacked3_0}) {
        s.format = format;
        for (const auto& r : regions) {
            EXPECT_EQ(-1, crop_resize(&s, r.data(), &d, 2)) << format << ": " << r[0] << "," << r[1] << "," << r[2]
                                                            << "," << r[3];
            EXPECT_TRUE(out.y.untouched() && out.u.untouched() && out.v.untouched());
        }
    }
}

// A region with an odd x (or y) that reaches the right (or bottom) edge: the
// chroma view keeps its offset and stops at the chroma plane's edge. The
// planes end at a guard page, so one byte read past them faults.
TEST(ImageDispatch, CropResizeChromaStaysInsideThePlane) {
    // Both sizes have 32 x 24 chroma planes, but at 63 x 47 the last chroma column and row cover a
    // single luma column and row.
    for (const auto& size : {std::pair<int32_t, int32_t>{64, 48}, {63, 47}}) {
        const int32_t W = size.first, H = size.second, cw = (W + 1) / 2, ch = (H + 1) / 2;
        // The buffers hold exactly the pixels, so the strides equal the widths and no padding
        // hides an overrun at the end.
        tavro_test::GuardedBuffer y(static_cast<size_t>(W) * H), u(static_cast<size_t>(cw) * ch),
            v(static_cast<size_t>(cw) * ch);
        std::mt19937 rng(W);
        for (auto* b : {&y, &u, &v})
            for (size_t i = 0; i < b->size(); ++i) b->data()[i] = static_cast<uint8_t>(rng());
        const ImageDesc s = i420_desc(y.data(), W, u.data(), cw, v.data(), cw, W, H);
        const std::vector<int32_t> regions[] = {
            {5, 0, W - 5, H},      {0, 7, W, H - 7},     {9, 11, W - 9, H - 11},
            {W - 1, 0, 1, H},      {0, H - 1, W, 1},     {W - 1, H - 1, 1, 1},
        };
        for (const auto& r : regions) {
            for (int32_t filter : {0, 1, 2}) {
                I420 out(13, 9), want(13, 9);
                ImageDesc d = out.desc();
                ASSERT_EQ(0, crop_resize(&s, r.data(), &d, filter)) << r[0] << "," << r[1];
                // Luma as a plain view; chroma from the clamped chroma view.
                const int32_t cx = std::min((r[0] + 1) / 2, cw - 1), cy = std::min((r[1] + 1) / 2, ch - 1);
                // With W = 64 and x = 5 the region is 59 wide and would need 30 chroma columns,
                // but from column 3 only 32 - 3 = 29 remain. With W = 63 the 58 wide region needs
                // 29, which just fits.
                const int32_t vw = std::min((r[2] + 1) / 2, cw - cx), vh = std::min((r[3] + 1) / 2, ch - cy);
                // scale_plane reports success as true, whereas crop_resize returns 0.
                ASSERT_TRUE(scale_plane(y.data() + r[1] * W + r[0], W, r[2], r[3], want.y.data(), want.y.stride, 13,
                                        9, filter));
                // The 13 x 9 output has chroma planes of (13 + 1) / 2 = 7 by (9 + 1) / 2 = 5.
                ASSERT_TRUE(scale_plane(u.data() + cy * cw + cx, cw, vw, vh, want.u.data(), want.u.stride, 7, 5,
                                        filter));
                ASSERT_TRUE(scale_plane(v.data() + cy * cw + cx, cw, vw, vh, want.v.data(), want.v.stride, 7, 5,
                                        filter));
                EXPECT_TRUE(tavro_image_test::same_rows(want.y, out.y, "Y"));
                EXPECT_TRUE(tavro_image_test::same_rows(want.u, out.u, "U"));
                EXPECT_TRUE(tavro_image_test::same_rows(want.v, out.v, "V"));
                // Comparing rows does not look at padding. The 7-byte chroma rows have strides of
                // 10 and 8, so a write past a row's end lands on canaries checked here.
                EXPECT_TRUE(out.u.check_margins() && out.v.check_margins());
            }
        }
    }
}

}  // namespace
