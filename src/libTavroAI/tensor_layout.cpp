// The buffers derived from a tensor's float or int8 data: blocked layouts
// (float_data / int8_data) and a kernel's own packing (replace_with_packing).
// A shared source's derivations are shared through the weight cache.
#include <emmintrin.h>

#include <cstdint>
#include <utility>

#include "libTavroAI/tensor.h"
#include "libTavroAI/weight_cache.h"

namespace TAVRO_ZOVUVIDE {

namespace {
// The source side of a derivation: the tensor's extents and layout as the
// derived buffer reads them.
void describe_source(const Tensor& t, WeightDerivation* what) {
    what->n = t.n;
    what->h = t.h;
    what->w = t.w;
    what->c = t.c;
    what->layout = t.layout;
    what->swapped = t.swapped ? 1 : 0;
    what->count = t.count;
}
}  // namespace

float* Tensor::replace_with_packing(const WeightDerivation& what, size_t bytes,
                                    bool (*fill)(const void* src, void* dst, void* context), void* context) {
    if (data == nullptr || fill == nullptr) return nullptr;
    if (data_shared != nullptr) {
        WeightDerivation key = what;
        key.kind = WeightDerivation::kPacked;
        describe_source(*this, &key);
        SharedWeightRef packed = shared_derived(data_shared, key, bytes, fill, context);
        if (packed == nullptr) return nullptr;
        share_data(std::move(packed));
        return data;
    }
    void* fresh = tensor_buffer_alloc(bytes);
    if (fresh == nullptr) return nullptr;
    if (!fill(data, fresh, context)) {
        tensor_buffer_free(fresh);
        return nullptr;
    }
    if (!data_external) tensor_buffer_free(data);
    data = static_cast<float*>(fresh);
    data_external = false;
    return data;
}

// ---------------------------------------------------------------------------
// Layout conversion
//
// Blocked layouts block the first extent (n, the output channels of a weight;
// c when swap_nc is set) in groups of m rows, optionally interleaving k
// consecutive channels of the other dimension:
//   row            [B/m][h][w][C/k][m][k]
//   channel-major  [B/m][h][C/k][w][m][k]
//   planar         [B/m][C][h][w][m]
// A last block that would run past B starts at B - m instead and overlaps the
// block before it, so that every block is full; a dimension shorter than m
// gives one block whose missing rows stay zero.
// ---------------------------------------------------------------------------

namespace {

enum class Family { kRow, kChannelMajor, kPlanar, kHcwn, kHwcn };

struct LayoutInfo {
    Family family;
    int32_t m;
    int32_t k;
};

bool layout_info(int32_t code, LayoutInfo* info) {
    static const LayoutInfo kTable[] = {
        {Family::kRow, 1, 1},            // 0 NHWC
        {Family::kPlanar, 1, 1},         // 1 NCHW
        {Family::kRow, 32, 1},           // 2 NHWC_M32
        {Family::kRow, 24, 1},           // 3 NHWC_M24
        {Family::kRow, 16, 1},           // 4 NHWC_M16
        {Family::kRow, 8, 1},            // 5 NHWC_M8
        {Family::kRow, 4, 1},            // 6 NHWC_M4
        {Family::kRow, 2, 1},            // 7 NHWC_M2
        {Family::kRow, 1, 1},            // 8 NHWC_M1
        {Family::kRow, 16, 2},           // 9 NHWC_M16K2
        {Family::kRow, 8, 2},            // 10 NHWC_M8K2
        {Family::kRow, 4, 4},            // 11 NHWC_M4K4
        {Family::kRow, 8, 4},            // 12 NHWC_M8K4
        {Family::kRow, 16, 4},           // 13 NHWC_M16K4
        {Family::kChannelMajor, 24, 1},  // 14 NHCW_M24
        {Family::kChannelMajor, 16, 1},  // 15 NHCW_M16
        {Family::kChannelMajor, 12, 1},  // 16 NHCW_M12
        {Family::kChannelMajor, 8, 1},   // 17 NHCW_M8
        {Family::kChannelMajor, 4, 1},   // 18 NHCW_M4
        {Family::kChannelMajor, 2, 1},   // 19 NHCW_M2
        {Family::kChannelMajor, 1, 1},   // 20 NHCW_M1
        {Family::kChannelMajor, 8, 2},   // 21 NHCW_M8K2
        {Family::kChannelMajor, 8, 4},   // 22 NHCW_M8K4
        {Family::kChannelMajor, 16, 4},  // 23 NHCW_M16K4
        {Family::kPlanar, 4, 1},         // 24 NCHW_M4
        {Family::kPlanar, 8, 1},         // 25 NCHW_M8
        {Family::kRow, 1, 1},            // 26 NHWC_ALT
        {Family::kHcwn, 0, 1},           // 27 HCWN: m is the whole blocked dimension
        {Family::kHwcn, 0, 1},           // 28 HWCN: m is the whole blocked dimension
    };
    // The packed weight formats 29-33 are requested by no kernel and are not
    // provided: such a request fails like an allocation failure.
    if (code < 0 || code >= int32_t(sizeof kTable / sizeof kTable[0])) return false;
    *info = kTable[code];
    return true;
}

int64_t round_up(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

// What one conversion needs to know, resolved from the tensor and the request.
struct Plan {
    Family family;
    int64_t m, k;
    int64_t blocked, other;  // B (rows that are blocked) and C (the channel dimension)
    int64_t h, w;
    int64_t channels_written;  // C, or C rounded up to 4 with pad_c4
    bool pad_c4;
    bool no_overlap;
    const float* offsets;
    // Source strides of the (row, y, x, channel) coordinates.
    int64_t s_row, s_y, s_x, s_ch;
};

// Element count of the new buffer, or -1 on overflow. `whole_k_groups`: the
// conversion writes every channel group k wide (the channel-major family with
// k > 1 from NCHW), so a channel count that is no multiple of k is sized up
// to whole groups rather than overrunning the buffer.
int64_t plan_size(const Plan& p, bool whole_k_groups) {
    int64_t channels = p.channels_written;
    if (whole_k_groups) channels = round_up(channels, p.k);
    const int64_t blocks = p.blocked > 0 ? (p.blocked + p.m - 1) / p.m : 0;
    int64_t size = 0;
    if (__builtin_mul_overflow(blocks, p.m, &size)) return -1;
    if (__builtin_mul_overflow(size, p.h, &size)) return -1;
    if (__builtin_mul_overflow(size, p.w, &size)) return -1;
    if (__builtin_mul_overflow(size, channels, &size)) return -1;
    return size;
}

template <typename T>
T converted(const T* src, const Plan& p, int64_t row, int64_t y, int64_t x, int64_t ch) {
    const T v = src[row * p.s_row + y * p.s_y + x * p.s_x + ch * p.s_ch];
    if (p.offsets == nullptr) return v;
    return T(float(v) - p.offsets[row]);
}

// The common case (k = 1, no padding, no offsets) of the row and
// channel-major families: one run of up to m source rows per position. The
// destination is freshly zeroed, so missing rows are simply skipped.
// Rows [0, return value) of one block of convert_plain_blocks, four at a
// time, when the inner run is contiguous in the source (plain NCHW weights of
// 1 x 1 kernels, the bulk of a model's weights): 4 x 4 blocks of (rows,
// inner) are transposed in registers and stored as 4 values of 4
// consecutive rows. Only values move, so the result equals the one-row loop.
template <typename T>
int64_t convert_rows_by4(const T*, T*, const Plan&, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) {
    return 0;
}

int64_t convert_rows_by4(const float* block, float* block_out, const Plan& p, int64_t rows, int64_t m,
                         int64_t outer_n, int64_t outer_s, int64_t inner_n, int64_t inner_s) {
    if (inner_s != 1) return 0;
    int64_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const float* row = block + r * p.s_row;
        float* out = block_out + r;
        for (int64_t y = 0; y < p.h; ++y)
            for (int64_t o = 0; o < outer_n; ++o) {
                const float* l0 = row + y * p.s_y + o * outer_s;
                const float* l1 = l0 + p.s_row;
                const float* l2 = l1 + p.s_row;
                const float* l3 = l2 + p.s_row;
                int64_t i = 0;
                for (; i + 4 <= inner_n; i += 4, out += 4 * m) {
                    __m128 a = _mm_loadu_ps(l0 + i), b = _mm_loadu_ps(l1 + i);
                    __m128 c = _mm_loadu_ps(l2 + i), d = _mm_loadu_ps(l3 + i);
                    _MM_TRANSPOSE4_PS(a, b, c, d);
                    _mm_storeu_ps(out, a);
                    _mm_storeu_ps(out + m, b);
                    _mm_storeu_ps(out + 2 * m, c);
                    _mm_storeu_ps(out + 3 * m, d);
                }
                for (; i < inner_n; ++i, out += m) {
                    out[0] = l0[i];
                    out[1] = l1[i];
                    out[2] = l2[i];
                    out[3] = l3[i];
                }
            }
    }
    return r;
}

template <typename T>
void convert_plain_blocks(const T* src, T* dst, const Plan& p) {
    const int64_t B = p.blocked, C = p.other, m = p.m;
    const int64_t blocks = B > 0 ? (B + m - 1) / m : 0;
    const bool row_family = p.family == Family::kRow || p.family == Family::kHwcn;
    // Row family: x outer, channels inner; channel-major: the reverse.
    const int64_t outer_n = row_family ? p.w : C, inner_n = row_family ? C : p.w;
    const int64_t outer_s = row_family ? p.s_x : p.s_ch, inner_s = row_family ? p.s_ch : p.s_x;
    const int64_t positions = p.h * outer_n * inner_n;  // of m values each, per block
    for (int64_t b = 0; b < blocks; ++b) {
        int64_t start = b * m;
        if (!p.no_overlap && start + m > B && B >= m) start = B - m;
        const int64_t rows = B - start < m ? B - start : m;
        const T* block = src + start * p.s_row;
        T* const block_out = dst + b * positions * m;
        // One source row at a time: it is read in its own order (contiguous
        // for plain NCHW weights) and lands m values apart in the block.
        const int64_t done = convert_rows_by4(block, block_out, p, rows, m, outer_n, outer_s, inner_n, inner_s);
        for (int64_t r = done; r < rows; ++r) {
            const T* row = block + r * p.s_row;
            T* out = block_out + r;
            for (int64_t y = 0; y < p.h; ++y)
                for (int64_t o = 0; o < outer_n; ++o) {
                    const T* line = row + y * p.s_y + o * outer_s;
                    for (int64_t i = 0; i < inner_n; ++i, out += m) *out = line[i * inner_s];
                }
        }
    }
}

template <typename T>
void convert(const T* src, T* dst, const Plan& p) {
    if (p.k == 1 && !p.pad_c4 && p.offsets == nullptr && p.family != Family::kPlanar) {
        convert_plain_blocks(src, dst, p);
        return;
    }
    const int64_t B = p.blocked, C = p.other, m = p.m, k = p.k;
    const int64_t blocks = B > 0 ? (B + m - 1) / m : 0;
    // Channel groups written per position: whole k-groups with pad_c4 (and in
    // the channel-major family), a short last group otherwise.
    const bool whole_groups = p.pad_c4 || p.family == Family::kChannelMajor;
    const int64_t groups = (p.channels_written + k - 1) / k;
    T* out = dst;

    auto write_group = [&](int64_t start, int64_t y, int64_t x, int64_t g) {
        const int64_t first = g * k;
        const int64_t kk = whole_groups ? k : (p.channels_written - first < k ? p.channels_written - first : k);
        for (int64_t r = 0; r < m; ++r) {
            const int64_t row = start + r;
            for (int64_t j = 0; j < kk; ++j) {
                const int64_t ch = first + j;
                *out++ = (row < B && ch < C) ? converted(src, p, row, y, x, ch) : T(0);
            }
        }
    };

    for (int64_t b = 0; b < blocks; ++b) {
        int64_t start = b * m;
        if (!p.no_overlap && start + m > B && B >= m) start = B - m;
        switch (p.family) {
            case Family::kRow:
            case Family::kHwcn:
                for (int64_t y = 0; y < p.h; ++y)
                    for (int64_t x = 0; x < p.w; ++x)
                        for (int64_t g = 0; g < groups; ++g) write_group(start, y, x, g);
                break;
            case Family::kChannelMajor:
            case Family::kHcwn:
                for (int64_t y = 0; y < p.h; ++y)
                    for (int64_t g = 0; g < groups; ++g)
                        for (int64_t x = 0; x < p.w; ++x) write_group(start, y, x, g);
                break;
            case Family::kPlanar:
                for (int64_t ch = 0; ch < C; ++ch)
                    for (int64_t y = 0; y < p.h; ++y)
                        for (int64_t x = 0; x < p.w; ++x)
                            for (int64_t r = 0; r < m; ++r) {
                                const int64_t row = start + r;
                                *out++ = row < B ? src[row * p.s_row + y * p.s_y + x * p.s_x + ch * p.s_ch] : T(0);
                            }
                break;
        }
    }
}

template <typename T>
struct ConvertJob {
    const Plan* plan;
    bool convertible;
};

template <typename T>
bool convert_job(const void* src, void* dst, void* context) {
    const auto* job = static_cast<const ConvertJob<T>*>(context);
    if (job->convertible) convert(static_cast<const T*>(src), static_cast<T*>(dst), *job->plan);
    return true;
}

// The shared body of float_data and int8_data over one buffer slot. `shared`
// is the slot's shared buffer, when the slot can have one (the float slot):
// a shared buffer's conversions are shared as well, unless they subtract
// the caller's channel offsets.
template <typename T>
T* convert_slot(Tensor& t, T*& slot, bool& external, SharedWeightRef* shared, int32_t code, bool swap_nc,
                bool no_overlap, bool pad_c4, const float* channel_offsets) {
    // 1. A missing buffer becomes a zeroed one in the current layout.
    bool fresh_source = false;
    if (slot == nullptr) {
        const int64_t elements = t.element_count();
        if (elements < 0 || uint64_t(elements) > SIZE_MAX / sizeof(T)) return nullptr;
        T* fresh = static_cast<T*>(tensor_buffer_alloc(size_t(elements) * sizeof(T)));
        if (fresh == nullptr) return nullptr;
        slot = fresh;
        external = false;
        fresh_source = true;
    }
    // A failed request leaves the tensor as it was, without the buffer step 1
    // may have added.
    auto fail = [&]() -> T* {
        if (fresh_source) {
            tensor_buffer_free(slot);
            slot = nullptr;
        }
        return nullptr;
    };
    // 2. Cached.
    if (code == t.layout && swap_nc == t.swapped) return slot;

    // 3. What the request means.
    LayoutInfo info;
    if (!layout_info(code, &info)) return fail();
    const int32_t source = t.layout;
    Plan p;
    p.family = info.family;
    p.k = info.k;
    p.blocked = swap_nc ? t.c : t.n;
    p.other = swap_nc ? t.n : t.c;
    p.h = t.h;
    p.w = t.w;
    p.m = (info.family == Family::kHcwn || info.family == Family::kHwcn) ? p.blocked : info.m;
    if (p.m < 1) p.m = 1;
    p.pad_c4 = pad_c4;
    p.no_overlap = no_overlap;
    p.offsets = channel_offsets;
    if (p.blocked < 0 || p.other < 0 || p.h < 0 || p.w < 0) return fail();

    // 4. Buffer size: whole blocks over the (possibly padded) channels.
    p.channels_written = pad_c4 ? round_up(p.other, 4) : p.other;
    const bool whole_k_groups = source == NCHW && p.family == Family::kChannelMajor && p.k > 1;
    const int64_t size = plan_size(p, whole_k_groups);
    if (size < 0 || uint64_t(size) > SIZE_MAX / sizeof(T)) return fail();

    // 5. Convert from NHWC or NCHW; any other source leaves the buffer zero.
    const int64_t sh = t.h, sw = t.w, sc = t.c;
    int64_t s_n = 0, s_c = 0, s_y = 0, s_x = 0;
    bool convertible = true;
    if (source == NHWC) {
        s_n = sh * sw * sc, s_y = sw * sc, s_x = sc, s_c = 1;
        // From NHWC every code keeps its family and m, with k = 1 and without
        // padding or offsets; HWCN is the row family with m = B and HCWN a
        // plain NHWC copy.
        if (p.family == Family::kHcwn) {
            p.family = Family::kRow;
            p.m = 1;
        } else if (p.family == Family::kHwcn) {
            p.family = Family::kRow;
        }
        p.k = 1;
        p.pad_c4 = false;
        p.offsets = nullptr;
        p.channels_written = p.other;
    } else if (source == NCHW) {
        s_n = sc * sh * sw, s_c = sh * sw, s_y = sw, s_x = 1;
        if (p.family == Family::kHcwn || p.family == Family::kHwcn) {
            // [h][c][w][n] and [h][w][c][n]: one block of every row, plain.
            p.family = p.family == Family::kHcwn ? Family::kChannelMajor : Family::kRow;
            p.k = 1;
            p.pad_c4 = false;
            p.offsets = nullptr;
            p.channels_written = p.other;
        }
    } else {
        convertible = false;
    }
    if (p.family == Family::kPlanar) p.offsets = nullptr;
    if (convertible) {
        p.s_row = swap_nc ? s_c : s_n;
        p.s_ch = swap_nc ? s_n : s_c;
        p.s_y = s_y;
        p.s_x = s_x;
    }
    const size_t bytes = size_t(size) * sizeof(T);
    ConvertJob<T> job{&p, convertible};
    SharedWeightRef shared_result;
    T* fresh = nullptr;
    if (shared != nullptr && *shared != nullptr && channel_offsets == nullptr) {
        WeightDerivation what;
        what.kind = WeightDerivation::kLayout;
        what.code = code;
        what.flags = (swap_nc ? 1u : 0u) | (no_overlap ? 2u : 0u) | (pad_c4 ? 4u : 0u);
        describe_source(t, &what);
        shared_result = shared_derived(*shared, what, bytes, convert_job<T>, &job);
        if (shared_result == nullptr) return fail();
        fresh = static_cast<T*>(const_cast<void*>(shared_result->data()));
    } else {
        fresh = static_cast<T*>(tensor_buffer_alloc(bytes));
        if (fresh == nullptr) return fail();
        convert_job<T>(slot, fresh, &job);
    }

    // 6, 7. Install the new buffer.
    if (swap_nc) {
        const int32_t tmp = t.n;
        t.n = t.c;
        t.c = tmp;
    }
    t.count = size;
    t.swapped = swap_nc;
    t.layout = code;
    if (!external) tensor_buffer_free(slot);
    slot = fresh;
    external = shared_result != nullptr;
    if (shared != nullptr) *shared = std::move(shared_result);
    return slot;
}

}  // namespace

float* Tensor::float_data(int32_t layout_code, bool swap_nc, bool no_overlap, bool pad_c4,
                          const float* channel_offsets) {
    return convert_slot(*this, data, data_external, &data_shared, layout_code, swap_nc, no_overlap, pad_c4,
                        channel_offsets);
}

int8_t* Tensor::int8_data(int32_t layout_code, bool swap_nc, bool no_overlap, bool pad_c4,
                          const float* channel_offsets) {
    return convert_slot(*this, type3_data, type3_external, nullptr, layout_code, swap_nc, no_overlap, pad_c4,
                        channel_offsets);
}

}  // namespace TAVRO_ZOVUVIDE
