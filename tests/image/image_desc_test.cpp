// The dispatching entry points: convert by code, resize by format and
// crop_resize, as the inspector and other callers use them.
#include <gtest/gtest.h>

#include <random>

#include "image/image_desc.h"
#include "image/scale.h"
#include "image_test_util.h"

namespace {

using namespace TAVRO_IMAGE;
using tavro_image_test::I420;
using tavro_image_test::Plane;
using tavro_image_test::packed_desc;



// The inspector's two calls on flat frames: black and white.
TEST(ImageDispatch, FlatFramesGiveZerosAndFull) {
    for (const auto& c : {std::pair<int, int>{16, 0}, {235, 255}}) {
        I420 in(224, 224);
        in.y.fill_rows(static_cast<uint8_t>(c.first));
        in.u.fill_rows(128);
        in.v.fill_rows(128);
        Plane rgb(672, 224, 0);
        ImageDesc s = in.desc(), d = packed_desc(rgb, 224, 224, kFormatPacked3_0);
        ASSERT_EQ(0, convert(&s, &d, I420_TO_RGB));
        for (int i = 0; i < 224; ++i)
            for (int k = 0; k < 672; ++k) ASSERT_EQ(c.second, rgb.row(i)[k]);
    }
}

TEST(ImageDispatch, NoOpCodesAndFormatsWriteNothing) {
    I420 in(16, 16);
    in.y.fill_rows(50);
    Plane out(64, 16, 0);
    ImageDesc s = in.desc(), d = packed_desc(out, 16, 16, kFormatPacked4_0);
    for (int code : {3, 4, 5, 26, -1, 1000}) {
        EXPECT_EQ(0, convert(&s, &d, code)) << code;
        EXPECT_TRUE(out.untouched()) << code;
    }
    for (int format : {7, 8, 10, -1}) {
        s.format = format;
        EXPECT_EQ(0, resize(&s, &d, 2)) << format;
        EXPECT_TRUE(out.untouched()) << format;
    }
}

TEST(ImageDispatch, ResizeChecksEveryFormat) {
    std::vector<uint8_t> big(64);
    Plane out(64, 8, 0);
    for (int32_t format : {0, 4, 6, 9}) {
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
        s.width[0] = 4;
        EXPECT_EQ(-1, resize(&s, &d, 3)) << "format " << format;
        s.plane[0] = nullptr;
        EXPECT_EQ(-1, resize(&s, &d, 2)) << "format " << format;
        s.plane[0] = big.data();
        d.height[0] = 0;
        EXPECT_EQ(-1, resize(&s, &d, 2)) << "format " << format;
        EXPECT_TRUE(out.untouched()) << "format " << format;
    }
    EXPECT_EQ(-1, resize(nullptr, nullptr, 2));
    EXPECT_EQ(-1, convert(nullptr, nullptr, 17));
}

// resize by format gives what the scalers give.
TEST(ImageDispatch, ResizeRunsTheScalerOfTheFormat) {
    std::mt19937 rng(21);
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
        Plane p(33 * bpp, 21, 5), o(17 * bpp, 40, 3), w(17 * bpp, 40, 3);
        p.randomize(rng);
        ImageDesc ps = packed_desc(p, 33, 21, format), pd = packed_desc(o, 17, 40, format);
        ASSERT_EQ(0, resize(&ps, &pd, 1));
        ASSERT_EQ(0, scale_packed(p.data(), p.stride, 33, 21, w.data(), w.stride, 17, 40, bpp, 1));
        EXPECT_TRUE(tavro_image_test::same_rows(w, o, "packed"));
    }
}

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
        ImageDesc view = s;
        view.plane[0] += r[1] * s.stride[0] + r[0];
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

}  // namespace
