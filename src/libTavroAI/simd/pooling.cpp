// Selection tables of the portable-SIMD pooling, in priority order (one table
// per mode and instruction set), and its kernel members.
#include "libTavroAI/simd/pooling.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/simd/pooling_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<Pooling>;

int32_t channels(const Pooling& l) { return l.outputs[0]->c; }
bool undilated(const Pooling& l) { return l.dilation_w == 1 && l.dilation_h == 1; }
// The window bodies step through whole channel blocks and stop before a partial one, so leftover
// channels would stay unwritten; hence the exact multiple. They also place taps one pixel apart,
// hence no dilation.
bool c_x16(const Pooling& l) { return undilated(l) && channels(l) % 16 == 0; }
bool c_x8(const Pooling& l) { return undilated(l) && channels(l) % 8 == 0; }
bool c_x4(const Pooling& l) { return undilated(l) && channels(l) % 4 == 0; }
// For the shifted global averages, which move the last block back to end at C: 13 channels in
// blocks of 8 start at 0 and 5. Fewer channels than one block would give a negative start.
bool c_ge8(const Pooling& l) { return channels(l) >= 8; }
bool c_ge4(const Pooling& l) { return channels(l) >= 4; }
// The unshifted global average stops at a partial block, so C must divide evenly. Dilation is not
// tested because that body averages every input pixel and has no window.
bool g_x16(const Pooling& l) { return channels(l) % 16 == 0; }
bool g_x8(const Pooling& l) { return channels(l) % 8 == 0; }

// The 3 x 3 stride-2 maximum with top and left padding 1, on inputs that hold
// every window's bottom and right taps, with at least one 2 x 4 block.
bool special(const Pooling& l) {
    const Tensor& in = *l.inputs[0];
    const Tensor& out = *l.outputs[0];
    // The body tests only for taps above or left of the input, so the size conditions keep the
    // others in range: with out.h = 112 the last window reads rows 221 to 223, and in.h >= 224
    // holds them. Its last block starts at out.h - 2 and out.w - 4, which must not be negative.
    return undilated(l) && l.kernel_h == 3 && l.kernel_w == 3 && l.stride_h == 2 && l.stride_w == 2 &&
           l.pad_top == 1 && l.pad_left == 1 && in.h >= 2 * out.h && in.w >= 2 * out.w && out.h >= 2 &&
           out.w >= 4;
}
bool special_x16(const Pooling& l) { return special(l) && c_x16(l); }
bool special_x8(const Pooling& l) { return special(l) && c_x8(l); }
bool special_x4(const Pooling& l) { return special(l) && c_x4(l); }

// Order decides: 16 channels take the 8-block row, 12 fall to the shifted 4-block row, and 3 reach
// the reference.
const Row kGlobalSse[] = {
    {"pool_global_avg8_sse", g_x8, &Pooling::pool_global_avg8_sse},
    {"pool_global_avg4_shifted_sse", c_ge4, &Pooling::pool_global_avg4_shifted_sse},
    {"pooling_reference", nullptr, &Pooling::forward_reference},
};
// One unconditional row is enough, since the lane mask covers any remainder: 20 channels are one
// full block and a masked block of 4.
const Row kGlobalAvx512[] = {
    {"pool_global_avg16_avx512", nullptr, &Pooling::pool_global_avg16_avx512},
};
const Row kGlobalAvx[] = {
    {"pool_global_avg16_avx", g_x16, &Pooling::pool_global_avg16_avx},
    {"pool_global_avg8_shifted_avx", c_ge8, &Pooling::pool_global_avg8_shifted_avx},
    {"pool_global_avg8_sse", g_x8, &Pooling::pool_global_avg8_sse},
    {"pool_global_avg4_shifted_sse", c_ge4, &Pooling::pool_global_avg4_shifted_sse},
    {"pooling_reference", nullptr, &Pooling::forward_reference},
};
const Row kAverageSse[] = {
    {"pool_avg8_sse", c_x8, &Pooling::pool_avg8_sse},
    {"pool_avg4_sse", c_x4, &Pooling::pool_avg4_sse},
    {"pooling_reference", nullptr, &Pooling::forward_reference},
};
const Row kAverageAvx[] = {
    {"pool_avg16_avx", c_x16, &Pooling::pool_avg16_avx},
    {"pool_avg8_avx", c_x8, &Pooling::pool_avg8_avx},
    {"pool_avg4_sse", c_x4, &Pooling::pool_avg4_sse},
    {"pooling_reference", nullptr, &Pooling::forward_reference},
};
// The 3 x 3 rows must precede the general ones: any layer that passes special_x8 also passes c_x8,
// so in the other order the general kernel would take it.
const Row kMaxSse[] = {
    {"pool_max3x3_s2_8_sse", special_x8, &Pooling::pool_max3x3_s2_8_sse},
    {"pool_max3x3_s2_4_sse", special_x4, &Pooling::pool_max3x3_s2_4_sse},
    {"pool_max8_sse", c_x8, &Pooling::pool_max8_sse},
    {"pool_max4_sse", c_x4, &Pooling::pool_max4_sse},
    {"pooling_reference", nullptr, &Pooling::forward_reference},
};
// With 24 channels a layer that meets special skips the 16-block row and takes the 8-block one.
const Row kMaxAvx[] = {
    {"pool_max3x3_s2_16_avx", special_x16, &Pooling::pool_max3x3_s2_16_avx},
    {"pool_max3x3_s2_8_avx", special_x8, &Pooling::pool_max3x3_s2_8_avx},
    {"pool_max3x3_s2_4_sse", special_x4, &Pooling::pool_max3x3_s2_4_sse},
    {"pool_max16_avx", c_x16, &Pooling::pool_max16_avx},
    {"pool_max8_avx", c_x8, &Pooling::pool_max8_avx},
    {"pool_max4_sse", c_x4, &Pooling::pool_max4_sse},
    {"pooling_reference", nullptr, &Pooling::forward_reference},
};

const Row& select(const Pooling& l, const core::RunEnv* env) {
    const bool avx = Pooling::use_avx_table(env);
    if (l.type == "GlobalAveragePool") {
        // AVX-512 is considered only once the AVX table is usable, so whatever rules out AVX in
        // this environment rules it out too.
        if (avx && cpu_has_avx512()) return select_kernel_row(l, kGlobalAvx512);
        return avx ? select_kernel_row(l, kGlobalAvx) : select_kernel_row(l, kGlobalSse);
    }
    if (l.type == "MaxPool") return avx ? select_kernel_row(l, kMaxAvx) : select_kernel_row(l, kMaxSse);
    // Any type other than the two tested above is treated as an average.
    return avx ? select_kernel_row(l, kAverageAvx) : select_kernel_row(l, kAverageSse);
}

}  // namespace

bool Pooling::use_avx_table(const core::RunEnv* env) { return float_table_usable(env, cpu_has_avx); }

const char* Pooling::selected_kernel(const core::RunEnv* env) const {
    // The row conditions dereference inputs[0] and outputs[0], so this test must come before
    // select; forward makes the same test, which keeps the reported name in step with what runs.
    if (inputs.empty() || outputs.empty()) return "pooling_reference";
    return select(*this, env).name;
}

bool Pooling::forward(core::RunEnv* env) {
    if (inputs.empty() || outputs.empty()) return forward_reference();
    return run_kernel_row(*this, select(*this, env));
}

// Fetches both buffers as NHWC, the layout the bodies index, and returns false before running the
// body if either is null.
bool Pooling::run_body(void (*body)(const PoolingArgs&)) {
    Tensor& in = *inputs[0];
    Tensor& out = *outputs[0];
    PoolingArgs p;
    p.src = in.float_data(NHWC);
    p.dst = out.float_data(NHWC);
    if (p.src == nullptr || p.dst == nullptr) return false;
    p.g = core::window_geometry(in, out, *this, 1);
    body(p);
    return true;
}

// The simd:: prefix is needed: inside the class the bare name would find the member itself, not
// the kernel body. These members do not recheck the table conditions, so a direct caller must meet
// them.
bool Pooling::pool_global_avg4_shifted_sse() { return run_body(&simd::pool_global_avg4_shifted_sse); }
bool Pooling::pool_global_avg8_sse() { return run_body(&simd::pool_global_avg8_sse); }
bool Pooling::pool_global_avg8_shifted_avx() { return run_body(&simd::pool_global_avg8_shifted_avx); }
bool Pooling::pool_global_avg16_avx() { return run_body(&simd::pool_global_avg16_avx); }
bool Pooling::pool_global_avg16_avx512() { return run_body(&simd::pool_global_avg16_avx512); }
bool Pooling::pool_avg4_sse() { return run_body(&simd::pool_avg4_sse); }
bool Pooling::pool_avg8_sse() { return run_body(&simd::pool_avg8_sse); }
bool Pooling::pool_avg8_avx() { return run_body(&simd::pool_avg8_avx); }
bool Pooling::pool_avg16_avx() { return run_body(&simd::pool_avg16_avx); }
bool Pooling::pool_max4_sse() { return run_body(&simd::pool_max4_sse); }
bool Pooling::pool_max8_sse() { return run_body(&simd::pool_max8_sse); }
bool Pooling::pool_max8_avx() { return run_body(&simd::pool_max8_avx); }
bool Pooling::pool_max16_avx() { return run_body(&simd::pool_max16_avx); }
// These four rely on special() having held: with out.h = 1, for instance, the first block would
// start at output row -1.
bool Pooling::pool_max3x3_s2_4_sse() { return run_body(&simd::pool_max3x3_s2_4_sse); }
bool Pooling::pool_max3x3_s2_8_sse() { return run_body(&simd::pool_max3x3_s2_8_sse); }
bool Pooling::pool_max3x3_s2_8_avx() { return run_body(&simd::pool_max3x3_s2_8_avx); }
bool Pooling::pool_max3x3_s2_16_avx() { return run_body(&simd::pool_max3x3_s2_16_avx); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
