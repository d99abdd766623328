// Selection tables of the portable-SIMD BinaryOp, in priority order, and its
// kernel members.
#include "libTavroAI/simd/binary_op.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/simd/binary_op_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<BinaryOp>;

// A and B read the input list without a check; forward and selected_kernel call operands_supported
// before select reaches any predicate.
const Tensor& A(const BinaryOp& l) { return *l.inputs[0]; }
const Tensor& B(const BinaryOp& l) { return *l.inputs[1]; }
bool same_hw(const BinaryOp& l) { return A(l).h == B(l).h && A(l).w == B(l).w; }
bool one_by_one(const Tensor& t) { return t.h == 1 && t.w == 1; }

// Needs equal height and width, so 8 x 8 x 16 with 8 x 8 x 1 matches, while 1 x 1 x 16 with 8 x 8
// x 1 falls to the general row below.
bool channel_broadcast(const BinaryOp& l) { return A(l).c != B(l).c && same_hw(l); }
bool channels_differ(const BinaryOp& l) { return A(l).c != B(l).c; }
bool same_shape(const BinaryOp& l) { return same_hw(l); }  // channels equal past the rows above
// Two 1 x 1 operands never get this far, since same_shape takes them first. The spatial bodies
// read one full channel vector from the small operand, so channels_differ must stay ahead of this
// row.
bool spatial_broadcast(const BinaryOp& l) { return one_by_one(A(l)) || one_by_one(B(l)); }

// The general broadcast is one element at a time in both families.
const Row kSseTable[] = {
    {"binary_channel4_sse", channel_broadcast, &BinaryOp::binary_channel4_sse},
    {"binary_general_scalar", channels_differ, &BinaryOp::binary_general_scalar},
    {"binary_same_shape4_sse", same_shape, &BinaryOp::binary_same_shape4_sse},
    {"binary_spatial4_sse", spatial_broadcast, &BinaryOp::binary_spatial4_sse},
    {"binary_general_scalar", nullptr, &BinaryOp::binary_general_scalar},
};

// Row order carries meaning: the later predicates rely on the earlier ones having failed. The last
// row has no condition and takes what is left, such as 4 x 4 x 8 with 2 x 2 x 8.
const Row kAvx2Table[] = {
    {"binary_channel8_avx2", channel_broadcast, &BinaryOp::binary_channel8_avx2},
    {"binary_general_scalar", channels_differ, &BinaryOp::binary_general_scalar},
    {"binary_same_shape8_avx2", same_shape, &BinaryOp::binary_same_shape8_avx2},
    {"binary_spatial8_avx2", spatial_broadcast, &BinaryOp::binary_spatial8_avx2},
    {"binary_general_scalar", nullptr, &BinaryOp::binary_general_scalar},
};

// Above the others on AVX-512, for any channel count.
const Row kAvx512Table[] = {
    {"binary_channel16_avx512", channel_broadcast, &BinaryOp::binary_channel16_avx512},
    {"binary_general_scalar", channels_differ, &BinaryOp::binary_general_scalar},
    {"binary_same_shape16_avx512", same_shape, &BinaryOp::binary_same_shape16_avx512},
    {"binary_spatial16_avx512", spatial_broadcast, &BinaryOp::binary_spatial16_avx512},
    {"binary_general_scalar", nullptr, &BinaryOp::binary_general_scalar},
};

// The 8-lane table also depends on the output channels. With 12 channels and no AVX-512 the SSE
// table is used: a broadcast then runs three whole vectors per pixel, where 8 lanes would leave 4
// channels to the one-element loop.
const Row& select(const BinaryOp& layer, const core::RunEnv* env) {
    if (float_table_usable(env, cpu_has_avx512)) return select_kernel_row(layer, kAvx512Table);
    return layer.use_avx2_table(env) ? select_kernel_row(layer, kAvx2Table) : select_kernel_row(layer, kSseTable);
}

}  // namespace

// The empty test must come before outputs[0] is read.
bool BinaryOp::use_avx2_table(const core::RunEnv* env) const {
    return float_table_usable(env, cpu_has_avx2_fma) && !outputs.empty() && outputs[0]->c % 8 == 0;
}

// Makes the same check and the same select call as forward, so the two must change together for
// the name to stay true.
const char* BinaryOp::selected_kernel(const core::RunEnv* env) const {
    if (!operands_supported()) return "binary_op_refused";
    return select(*this, env).name;
}

// A refusal runs no row, so last_kernel is set here by hand.
bool BinaryOp::forward(core::RunEnv* env) {
    if (!operands_supported()) {
        last_kernel = "binary_op_refused";
        return false;
    }
    return run_kernel_row(*this, select(*this, env));
}

// Fills the operands for every kind of shape at once; each body reads only the fields it needs.
// All three buffers are checked before anything is computed or claimed.
bool BinaryOp::run_body(void (*body)(const BinaryOpArgs&)) {
    Tensor& a = *inputs[0];
    Tensor& b = *inputs[1];
    Tensor& out = *outputs[0];
    BinaryOpArgs p;
    p.a = a.ensure_data();
    p.b = b.ensure_data();
    p.out = out.ensure_data();
    if (p.a == nullptr || p.b == nullptr || p.out == nullptr) return false;
    // Op 0 adds; every other value multiplies.
    p.add = op == 0;
    p.relu_after = relu_after == 1;
    p.count = a.element_count();
    // Widened before the multiplication so the product is formed in 64 bits. A 1 x 1 x 16 operand
    // A with B and the output at 8 x 8 x 16 gives 64 pixels, 16 channels and a_is_small true.
    p.pixels = int64_t(out.h) * out.w;
    p.channels = out.c;
    // Spatial broadcast: the 1 x 1 operand; channel broadcast: the one-channel
    // operand (A when it has one channel, else B).
    p.a_is_small = a.c == b.c ? (a.h == 1 && a.w == 1) : a.c == 1;
    // Only the general body reads these extents. It clamps each index to the operand's last one,
    // so with output height 4 and B height 2, rows 2 and 3 both read row 1 of B.
    p.a_h = a.h, p.a_w = a.w, p.a_c = a.c;
    p.b_h = b.h, p.b_w = b.w, p.b_c = b.c;
    p.o_h = out.h, p.o_w = out.w, p.o_c = out.c;
    // Claimed last: a refusal above leaves no skip_once behind.
    if (p.add) p.act = claim_fused_activation(*this, kFuseRectifiers);
    // The body returns nothing, so past the claim there is no way left to fail.
    body(p);
    return true;
}

// The simd:: prefix picks the free function; the bare name would find this member instead.
bool BinaryOp::binary_same_shape4_sse() { return run_body(&simd::binary_same_shape4_sse); }
bool BinaryOp::binary_spatial4_sse() { return run_body(&simd::binary_spatial4_sse); }
bool BinaryOp::binary_channel4_sse() { return run_body(&simd::binary_channel4_sse); }
bool BinaryOp::binary_same_shape8_avx2() { return run_body(&simd::binary_same_shape8_avx2); }
bool BinaryOp::binary_spatial8_avx2() { return run_body(&simd::binary_spatial8_avx2); }
bool BinaryOp::binary_channel8_avx2() { return run_body(&simd::binary_channel8_avx2); }
bool BinaryOp::binary_same_shape16_avx512() { return run_body(&simd::binary_same_shape16_avx512); }
bool BinaryOp::binary_spatial16_avx512() { return run_body(&simd::binary_spatial16_avx512); }
bool BinaryOp::binary_channel16_avx512() { return run_body(&simd::binary_channel16_avx512); }
// Uses no vector type, which lets all three tables share it.
bool BinaryOp::binary_general_scalar() { return run_body(&simd::binary_general_scalar); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
