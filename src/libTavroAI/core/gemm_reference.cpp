// Reference fully connected layer: the routing and the arithmetic order of
// the vector forward, written in scalar code.
//
// Matrix view of a tensor: NCHW -> rows h, columns w; any other layout ->
// rows w, columns c. Only a row vector times a matrix, or a matrix times a
// column vector, is computed.
#include "libTavroAI/core/gemm.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

namespace {

struct MatrixView {
    int32_t rows;
    int32_t cols;
};

MatrixView view_of(const Tensor& t) {
    if (t.layout == NCHW) return {t.h, t.w};
    return {t.w, t.c};
}

// `count` rows of `mat` (each k long, consecutive rows k apart) times `vec`.
// The order is that of the 8-lane kernels: lane j sums elements 8b + j of the
// full blocks of 8; the tail goes into a scalar that starts at the bias; the
// result is lane 0 + tail + lane 1 + ... + lane 7, left to right.
void dot_rows(const float* mat, const float* vec, const float* bias, int32_t count, int32_t k, float* out) {
    const int32_t full = k / 8 * 8;
    for (int32_t i = 0; i < count; ++i) {
        const float* row = mat + int64_t(i) * k;
        float lane[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
        for (int32_t b = 0; b < full; b += 8)
            for (int32_t j = 0; j < 8; ++j) lane[j] += row[b + j] * vec[b + j];
        float x = bias != nullptr ? bias[i] : 0.f;
        for (int32_t e = full; e < k; ++e) x = x + row[e] * vec[e];
        float sum = lane[0] + x;
        for (int32_t j = 1; j < 8; ++j) sum += lane[j];
        out[i] = sum;
    }
}

// Vector `a` of k values times `mat` (k x n row-major): each output starts at
// its bias and adds the products for k ascending.
void dot_columns(const float* a, const float* mat, const float* bias, int32_t k, int32_t n, float* out) {
    for (int32_t j = 0; j < n; ++j) {
        float acc = bias != nullptr ? bias[j] : 0.f;
        for (int32_t e = 0; e < k; ++e) acc += a[e] * mat[int64_t(e) * n + j];
        out[j] = acc;
    }
}

}  // namespace

GemmDims Gemm::product_dims() const {
    GemmDims d;
    if (inputs.empty() || weights == nullptr) return d;
    const Tensor& in = *inputs[0];
    // The input is taken in NHWC, so its view is rows w, columns c; the
    // weights are used as stored.
    const MatrixView av{in.w, in.c};
    const MatrixView bv = view_of(*weights);
    d.m = trans_a ? av.cols : av.rows;
    d.k = trans_a ? av.rows : av.cols;
    d.n = trans_b ? bv.rows : bv.cols;
    return d;
}

bool Gemm::computable() const {
    // A quantised record's weights are integers no float kernel reads (the
    // x86 MatMul level has integer kernels of its own and never gets here
    // with one).
    if (quant_mode != 0) return false;
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    const GemmDims d = product_dims();
    // Only a row vector times a matrix, or a matrix times a column.
    return !((d.n != 1 || trans_a) && d.m != 1);
}

bool Gemm::forward_reference() {
    last_kernel = "gemm_reference";
    if (!computable()) return false;
    Tensor& in = *inputs[0];
    Tensor& out = *outputs[0];
    const GemmDims d = product_dims();
    const int32_t m = d.m, k = d.k, n = d.n;

    const float* a = in.float_data(NHWC);
    float* y = out.float_data(NHWC);
    const float* b = weights->float_data(weights->layout);
    const float* c = bias != nullptr ? bias->float_data(bias->layout) : nullptr;
    if (a == nullptr || y == nullptr || b == nullptr || (bias != nullptr && c == nullptr)) return false;

    if (n != 1 || trans_a) {
        if (trans_b)
            dot_rows(b, a, c, n, k, y);  // N rows of B, each K long
        else
            dot_columns(a, b, c, k, n, y);
    } else {
        dot_rows(a, b, c, m, k, y);  // M rows of A times B as a column
    }
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
