// Fuzz target: the image library's convert, resize and crop_resize with
// descriptors, codes, formats, filters and regions from the input. Every
// plane an entry point may use is exactly as large as its descriptor claims
// for that entry point, with an inaccessible page on each side (the claim
// against one of them). The status is 0 or -1; on -1 nothing is written; on 0
// nothing is written outside the destination rows and the result is the
// same at every CPU level the machine has (the selection is masked).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "image/image_desc.h"
#include "support/cpu_levels.h"

namespace {

using namespace TAVRO_IMAGE;
using tavro_fuzz::ByteReader;
using tavro_fuzz::ClaimedPlane;

constexpr uint8_t kCanary = 0xA5;
// Largest plane tried: wide enough for every size limit (a row of 32769
// pixels), small enough to keep each input fast at every CPU level.
constexpr int64_t kMaxPlaneBytes = int64_t{2} << 20;

// What an entry point reads or writes of one plane.
struct Need {
    int64_t row_bytes = 0, rows = 0;  // 0: the plane is not used
};
struct Layout {
    Need plane[3];
};

Layout i420(int64_t w, int64_t h) {
    const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return {{{w, h}, {cw, ch}, {cw, ch}}};
}
Layout packed(int64_t w, int64_t h, int bpp) { return {{{w * bpp, h}, {}, {}}}; }
Layout semiplanar(int64_t w, int64_t h) { return {{{w, h}, {2 * ((w + 1) / 2), (h + 1) / 2}, {}}}; }

// Source and destination layouts of conversion `code` on w x h pixels.
void convert_layouts(int32_t code, int64_t w, int64_t h, Layout* src, Layout* dst) {
    *src = *dst = Layout{};
    switch (code) {
    case BGR_TO_BGRA: case RGB_TO_BGRA: *src = packed(w, h, 3); *dst = packed(w, h, 4); break;
    case BGRA_TO_BGR: *src = packed(w, h, 4); *dst = packed(w, h, 3); break;
    case BGR_TO_GRAY: case RGB_TO_GRAY: *src = packed(w, h, 3); *dst = packed(w, h, 1); break;
    case BGRA_TO_GRAY: case RGBA_TO_GRAY: *src = packed(w, h, 4); *dst = packed(w, h, 1); break;
    case RGB_TO_I420: case BGR_TO_I420: *src = packed(w, h, 3); *dst = i420(w, h); break;
    case RGBA_TO_I420: case BGRA_TO_I420: case ARGB_TO_I420: case ABGR_TO_I420:
        *src = packed(w, h, 4); *dst = i420(w, h); break;
    case I420_TO_BGR: case I420_TO_RGB: *src = i420(w, h); *dst = packed(w, h, 3); break;
    case I420_TO_BGRA: case I420_TO_RGBA: case I420_TO_ABGR: case I420_TO_ARGB:
        *src = i420(w, h); *dst = packed(w, h, 4); break;
    case I420_TO_NV21: case I420_TO_NV12: *src = i420(w, h); *dst = semiplanar(w, h); break;
    case NV12_TO_I420: case NV21_TO_I420: *src = semiplanar(w, h); *dst = i420(w, h); break;
    default: break;  // no planes: the code does nothing
    }
}

// The layout resize() and crop_resize() use for `format` at w x h.
Layout format_layout(int32_t format, int64_t w, int64_t h) {
    switch (format) {
    case kFormatPacked4_0: case kFormatPacked4_1: case kFormatPacked4_2: case kFormatPacked4_3:
        return packed(w, h, 4);
    case kFormatPacked3_0: case kFormatPacked3_1: return packed(w, h, 3);
    case kFormatI420: return i420(w, h);
    case kFormatPlane: return packed(w, h, 1);
    default: return Layout{};
    }
}

// A descriptor's three planes, made as claimed.
struct Image {
    ClaimedPlane mem[3];
    int32_t stride[3] = {0, 0, 0};
    ImageDesc desc{};
};

// Fills `img` for `layout`: strides from the input (destination rows never
// overlap, so that every level writes the same bytes), sizes in the
// descriptor as the caller would set them. False when a claim cannot be
// held in memory.
bool make_image(ByteReader& in, const Layout& layout, int32_t w, int32_t h, int32_t format, bool dst, Image* img) {
    img->desc = ImageDesc{};
    img->desc.format = format;
    const uint8_t nulls = in.byte() >= 240 ? in.byte() : 0;
    for (int i = 0; i < 3; ++i) {
        const Need& n = layout.plane[i];
        int64_t stride;
        const uint8_t mode = in.byte();
        if (mode < 200 || n.row_bytes <= 0)
            stride = n.row_bytes + in.range(0, 24);
        else if (dst)
            stride = (mode & 1 ? -1 : 1) * (n.row_bytes + in.range(0, 24));
        else
            stride = in.dimension(4000);
        if (stride < INT32_MIN || stride > INT32_MAX) return false;
        img->stride[i] = static_cast<int32_t>(stride);
        const bool at_back = in.flag();
        if (!img->mem[i].make(n.row_bytes, n.rows, stride, at_back, true, dst ? nullptr : &in, kMaxPlaneBytes))
            return false;
        if (dst && img->mem[i].size() > 0) std::memset(const_cast<uint8_t*>(img->mem[i].low()), kCanary,
                                                       static_cast<size_t>(img->mem[i].size()));
        img->desc.plane[i] = (nulls >> i) & 1 ? nullptr : img->mem[i].plane();
        img->desc.stride[i] = img->stride[i];
        img->desc.width[i] = i == 0 ? w : w - w / 2;
        img->desc.height[i] = i == 0 ? h : h - h / 2;
    }
    return true;
}

void refill_canary(Image* img) {
    for (auto& m : img->mem)
        if (m.size() > 0) std::memset(const_cast<uint8_t*>(m.low()), kCanary, static_cast<size_t>(m.size()));
}

// Every byte of the destination outside its rows still holds the canary;
// after a failure, every byte at all.
void check_untouched_outside(const Image& img, const Layout& layout, bool rows_may_change) {
    for (int i = 0; i < 3; ++i) {
        const ClaimedPlane& m = img.mem[i];
        if (m.size() <= 0) continue;
        std::vector<bool> in_row(static_cast<size_t>(m.size()), false);
        if (rows_may_change) {
            const Need& n = layout.plane[i];
            for (int64_t r = 0; r < n.rows; ++r) {
                const int64_t start = (m.plane() - m.low()) + r * img.stride[i];
                for (int64_t k = 0; k < n.row_bytes; ++k) in_row[static_cast<size_t>(start + k)] = true;
            }
        }
        for (int64_t k = 0; k < m.size(); ++k)
            if (!in_row[static_cast<size_t>(k)] && m.low()[k] != kCanary) {
                std::fprintf(stderr, "plane %d: byte %lld outside the destination rows was written\n", i,
                             static_cast<long long>(k));
                std::abort();
            }
    }
}

std::vector<uint8_t> snapshot(const Image& img) {
    std::vector<uint8_t> all;
    for (const auto& m : img.mem) all.insert(all.end(), m.low(), m.low() + m.size());
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<tavro_test::CpuLevel> levels = [] {
        std::vector<tavro_test::CpuLevel> v;
        for (tavro_test::CpuLevel l : tavro_test::all_cpu_levels())
            if (tavro_test::machine_supports(l)) v.push_back(l);
        return v;
    }();

    ByteReader in(data, size);
    const uint8_t op = in.byte() % 3;
    const int32_t w = in.dimension(200), h = in.dimension(200);
    int32_t code = 0, filter = 0, format = 0, dw = 0, dh = 0;
    int32_t region[4] = {0, 0, 0, 0};
    Layout src_layout, dst_layout;
    if (op == 0) {
        const uint8_t c = in.byte();
        code = c < 250 ? c % 27 : static_cast<int32_t>(in.u32());
        convert_layouts(code, w, h, &src_layout, &dst_layout);
    } else {
        const uint8_t f = in.byte();
        format = f < 250 ? f % 11 : static_cast<int32_t>(in.u32());
        const uint8_t fm = in.byte();
        filter = fm < 250 ? fm % 3 : static_cast<int32_t>(in.u32());
        dw = in.dimension(200);
        dh = in.dimension(200);
        src_layout = format_layout(format, w, h);
        dst_layout = format_layout(format, dw, dh);
        if (op == 2) {
            // Mostly regions inside the image; sometimes anything.
            if (in.byte() < 200 && w > 0 && h > 0) {
                region[0] = in.range(0, w - 1);
                region[1] = in.range(0, h - 1);
                region[2] = in.range(1, w - region[0]);
                region[3] = in.range(1, h - region[1]);
            } else {
                for (int32_t& r : region) r = in.dimension(300);
            }
        }
    }
    Image src, dst;
    if (!make_image(in, src_layout, w, h, format, false, &src)) return 0;
    if (!make_image(in, dst_layout, op == 0 ? w : dw, op == 0 ? h : dh, format, true, &dst)) return 0;

    int32_t first_status = 0;
    std::vector<uint8_t> first;
    for (size_t li = 0; li < levels.size(); ++li) {
        refill_canary(&dst);
        int32_t status;
        {
            tavro_test::ScopedCpuLevel level(levels[li]);
            status = op == 0   ? convert(&src.desc, &dst.desc, code)
                     : op == 1 ? resize(&src.desc, &dst.desc, filter)
                               : crop_resize(&src.desc, region, &dst.desc, filter);
        }
        if (status != 0 && status != -1) std::abort();
        check_untouched_outside(dst, dst_layout, status == 0);
        if (li == 0) {
            first_status = status;
            first = snapshot(dst);
        } else if (status != first_status || snapshot(dst) != first) {
            std::fprintf(stderr, "op %d code %d format %d filter %d: level %s differs from %s\n", op, code, format,
                         filter, tavro_test::cpu_level_name(levels[li]), tavro_test::cpu_level_name(levels[0]));
            std::abort();
        }
    }
    return 0;
}
