// Selection tables of the portable-SIMD fully connected layer and its kernel
// members.
#include "libTavroAI/simd/gemm.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/simd/gemm_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<Gemm>;

// Rows of B times the input (trans_b), or rows of A times B as a column
// (N == 1 without trans_a); otherwise the input times B's columns.
bool dot_rows(const Gemm& l) {
    const core::GemmDims d = l.product_dims();
    return (d.n != 1 || l.trans_a) ? l.trans_b != 0 : true;
}

const Row kSseTable[] = {
    {"gemm_dot_rows_sse", dot_rows, &Gemm::gemm_dot_rows_sse},
    {"gemm_column_sse", nullptr, &Gemm::gemm_column_sse},
};
const Row kAvx2Table[] = {
    {"gemm_dot_rows_avx2", dot_rows, &Gemm::gemm_dot_rows_avx2},
    {"gemm_column_avx2", nullptr, &Gemm::gemm_column_avx2},
};

const Row& select(const Gemm& l, const core::RunEnv* env) {
    return Gemm::use_avx2_table(env) ? select_kernel_row(l, kAvx2Table) : select_kernel_row(l, kSseTable);
}

}  // namespace

bool Gemm::use_avx2_table(const core::RunEnv* env) { return float_table_usable(env, cpu_has_avx2_fma); }

const char* Gemm::selected_kernel(const core::RunEnv* env) const {
    if (!computable()) return "gemm_refused";
    return select(*this, env).name;
}

bool Gemm::forward(core::RunEnv* env) {
    if (!computable()) {
        last_kernel = "gemm_refused";
        return false;
    }
    return run_kernel_row(*this, select(*this, env));
}

bool Gemm::run_body(void (*body)(const GemmArgs&)) {
    Tensor& in = *inputs[0];
    Tensor& out = *outputs[0];
    const float* a = in.float_data(NHWC);
    float* y = out.float_data(NHWC);
    const float* b = weights->float_data(weights->layout);
    const float* c = bias != nullptr ? bias->float_data(bias->layout) : nullptr;
    if (a == nullptr || y == nullptr || b == nullptr || (bias != nullptr && c == nullptr)) return false;
    const core::GemmDims d = product_dims();
    GemmArgs g;
    g.bias = c;
    g.out = y;
    g.k = d.k;
    if (d.n != 1 || trans_a) {
        g.vec = a;  // the input as one vector of K values
        g.mat = b;  // trans_b: N rows of K; else K x N
        g.count = d.n;
    } else {
        g.mat = a;  // M rows of A
        g.vec = b;  // B as a column
        g.count = d.m;
    }
    body(g);
    return true;
}

bool Gemm::gemm_dot_rows_sse() { return run_body(&simd::gemm_dot_rows_sse); }
bool Gemm::gemm_dot_rows_avx2() { return run_body(&simd::gemm_dot_rows_avx2); }
bool Gemm::gemm_column_sse() { return run_body(&simd::gemm_column_sse); }
bool Gemm::gemm_column_avx2() { return run_body(&simd::gemm_column_avx2); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
