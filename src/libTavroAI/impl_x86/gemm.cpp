// Selection of the x86 Gemm level, the one-time repacking of its weights and
// the requantisation of the integer kernels.
//
// Matrix views (the tensors' layout codes at the time of the call): NCHW ->
// rows h, columns w; any other layout -> rows w, columns c. M and K come from
// the input, N from the weights.
#include "libTavroAI/impl_x86/gemm.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/impl_x86/gemm_kernels.h"
#include "libTavroAI/weight_cache.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using Row = KernelRow<Gemm>;

struct Dims {
    int32_t m, k, n;
};

Dims dims(const Gemm& l) {
    const Tensor& in = *l.inputs[0];
    const Tensor& w = *l.weights;
    const int32_t in_rows = in.layout == NCHW ? in.h : in.w;
    const int32_t in_cols = in.layout == NCHW ? in.w : in.c;
    const int32_t w_rows = w.layout == NCHW ? w.h : w.w;
    const int32_t w_cols = w.layout == NCHW ? w.w : w.c;
    return {l.trans_a ? in_cols : in_rows, l.trans_a ? in_rows : in_cols, l.trans_b ? w_rows : w_cols};
}

bool plain_row_vector(const Gemm& l, int32_t block, int32_t min_n = 4) {
    const Dims d = dims(l);
    return !l.trans_a && !l.trans_b && d.m == 1 && d.k % block == 0 && d.n >= min_n;
}

bool quantised(const Gemm& l) { return l.quant_mode == 1; }
bool q_avx2(const Gemm& l) { return quantised(l) && cpu_has_avx2(); }
bool q_avx2_fits(const Gemm& l) { return q_avx2(l) && plain_row_vector(l, 32); }
// A processor with AVX2 never falls back to the 16-byte kernel.
bool q_sse41_fits(const Gemm& l) { return quantised(l) && cpu_has_sse41() && plain_row_vector(l, 16); }
bool packed_gate(const Gemm& l) { return cpu_has_avx_fma() && plain_row_vector(l, 16); }
// The 16-lane kernel also takes fewer than four outputs (the classifier's 3).
bool packed_avx512(const Gemm& l) { return !quantised(l) && cpu_has_avx512() && plain_row_vector(l, 16, 1); }

const Row kTable[] = {
    {"gemm_packed4x16_avx512", packed_avx512, &Gemm::gemm_packed4x16_avx512},
    {"qgemm_x32_avx2", q_avx2_fits, &Gemm::qgemm_x32_avx2},
    {"qgemm_refused", q_avx2, &Gemm::qgemm_refused},
    {"qgemm_x16_sse41", q_sse41_fits, &Gemm::qgemm_x16_sse41},
    {"qgemm_refused", quantised, &Gemm::qgemm_refused},
    {"gemm_packed4x16_avx_fma", packed_gate, &Gemm::gemm_packed4x16_avx_fma},
    {"simd", nullptr, nullptr},
};

// The position of B[row][col] (K x N) in the packed order: groups of four
// columns, each as blocks of `block` rows with `block` values per column;
// then the remaining columns block by block.
int64_t packed_index(int32_t row, int32_t col, int32_t k, int32_t n, int32_t block) {
    const int32_t blocks = k / block;
    const int32_t j = row / block, l = row % block;
    const int32_t full = n / 4 * 4;
    if (col < full) return ((int64_t(col / 4) * blocks + j) * 4 + col % 4) * block + l;
    return int64_t(full) * k + (int64_t(col - full) * blocks + j) * block + l;
}

template <typename T>
void pack_columns4(const T* b, T* p, int32_t k, int32_t n, int32_t block) {
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < n; ++c) p[packed_index(r, c, k, n, block)] = b[int64_t(r) * n + c];
}

// Repacks the K x N signed bytes `b` into a new buffer, which becomes the
// weight tensor's own buffer in `slot` with extents (1, 1, N, K).
int8_t* repack_int8_weights(Tensor& w, const int8_t* b, int32_t k, int32_t n, int32_t block) {
    auto* p = static_cast<int8_t*>(tensor_buffer_alloc(size_t(k) * n));
    if (p == nullptr) return nullptr;
    pack_columns4(b, p, k, n, block);
    if (!w.type3_external) tensor_buffer_free(w.type3_data);
    w.type3_data = p;
    w.type3_external = false;
    w.n = 1;
    w.h = 1;
    w.w = n;
    w.c = k;
    return p;
}

struct FloatPacking {
    int32_t k, n, block;
};

bool fill_columns4(const void* src, void* dst, void* context) {
    const auto* f = static_cast<const FloatPacking*>(context);
    pack_columns4(static_cast<const float*>(src), static_cast<float*>(dst), f->k, f->n, f->block);
    return true;
}

}  // namespace

const char* Gemm::selected_kernel(const core::RunEnv* env) const {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return simd::Gemm::selected_kernel(env);
    return kernel_or_hand_off<simd::Gemm>(*this, kTable, env);
}

bool Gemm::forward(core::RunEnv* env) {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    return run_or_hand_off<simd::Gemm>(*this, kTable, env);
}

bool Gemm::qgemm_refused() { return false; }

// The packed copy becomes the weight tensor's float buffer, with extents
// (1, 1, N, K). Packings go through Tensor::replace_with_packing, which
// shares them between the nets built from static tables (one copy per
// process, libTavroAI/weight_cache.h): a new packing routine takes a number
// of its own in WeightPacking and puts everything it depends on besides the
// source values into the derivation's params.
bool Gemm::pack_float_weights(int32_t k, int32_t n) {
    const float* b = weights->float_data(weights->layout);  // K x N as stored
    if (b == nullptr) return false;
    FloatPacking packing{k, n, 16};
    WeightDerivation what;
    what.code = kPackGemmColumns4;
    what.params[0] = k;
    what.params[1] = n;
    what.params[2] = packing.block;
    packed_weights = weights->replace_with_packing(what, size_t(k) * n * sizeof(float), fill_columns4, &packing);
    if (packed_weights == nullptr) return false;
    weights->n = 1;
    weights->h = 1;
    weights->w = n;
    weights->c = k;
    packed = true;
    return packed;
}

bool Gemm::gemm_packed4x16_avx_fma() { return run_packed_float(x86::gemm_packed4x16_avx_fma); }
bool Gemm::gemm_packed4x16_avx512() { return run_packed_float(x86::gemm_packed4x16_avx512); }

bool Gemm::run_packed_float(void (*kernel)(const float*, const float*, const float*, int32_t, int32_t, float*)) {
    const Dims d = dims(*this);
    Tensor& in = *inputs[0];
    const float* a = in.float_data(NHWC);
    float* out = outputs[0]->float_data(NHWC);
    const float* b = bias != nullptr ? bias->float_data(NHWC) : nullptr;
    if (a == nullptr || out == nullptr || (bias != nullptr && b == nullptr)) return false;
    const int32_t k = in.c;
    if (!packed && !pack_float_weights(k, d.n)) return false;
    kernel(a, static_cast<const float*>(packed_weights), b, k, d.n, out);
    return true;
}

bool Gemm::pack_int8_weights(int32_t k, int32_t n, int32_t block) {
    const int8_t* b = weights->type3_data;  // K x N signed bytes as stored
    if (b == nullptr) return false;
    for (int i = 0; i < 3; ++i)
        if (quant_scales[i] == nullptr || quant_scales[i]->float_data(quant_scales[i]->layout) == nullptr)
            return false;
    packed_weights = repack_int8_weights(*weights, b, k, n, block);
    if (packed_weights == nullptr) return false;
    packed = true;
    // real = (s2 * s0) / s1 in single precision, in that order.
    const float s0 = quant_scales[0]->data[0];
    const float s1 = quant_scales[1]->data[0];
    const float s2 = quant_scales[2]->data[0];
    const float real = (s2 * s0) / s1;
    quantize_multiplier(real, &quant_multiplier, &quant_shift);
    return true;
}

bool Gemm::run_int8(int32_t block) {
    const Dims d = dims(*this);
    int8_t* a = inputs[0]->int8_data(NHWC);
    int8_t* out = outputs[0]->int8_data(NHWC);
    const int32_t* b = bias != nullptr ? bias->type5_data : nullptr;
    if (a == nullptr || out == nullptr || (bias != nullptr && b == nullptr)) return false;
    if (!packed && !pack_int8_weights(d.k, d.n, block)) return false;
    std::vector<int32_t> sums(size_t(d.n));
    if (block == 32)
        qgemm_sums_x32_avx2(a, static_cast<const int8_t*>(packed_weights), d.k, d.n, sums.data());
    else
        qgemm_sums_x16_sse41(a, static_cast<const int8_t*>(packed_weights), d.k, d.n, sums.data());
    for (int32_t j = 0; j < d.n; ++j) {
        const int32_t x = b != nullptr ? int32_t(uint32_t(sums[size_t(j)]) + uint32_t(b[j])) : sums[size_t(j)];
        out[j] = requantize(x, quant_multiplier, quant_shift);
    }
    return true;
}

bool Gemm::qgemm_x32_avx2() { return run_int8(32); }
bool Gemm::qgemm_x16_sse41() { return run_int8(16); }

int8_t requantize(int32_t x, int32_t multiplier, int32_t shift) {
    const int32_t left = shift > 0 ? shift : 0;
    const int32_t right = shift < 0 ? -shift : 0;
    x = int32_t(uint32_t(x) << left);  // 32-bit, wrapping
    int32_t product;
    if (x == INT32_MIN && multiplier == INT32_MIN) {
        product = INT32_MAX;
    } else {
        int64_t p = int64_t(x) * multiplier;
        p += p >= 0 ? (int64_t(1) << 30) : 1 - (int64_t(1) << 30);
        product = int32_t(p / (int64_t(1) << 31));  // truncates toward zero
    }
    const int32_t mask = int32_t((int64_t(1) << right) - 1);
    const int32_t remainder = product & mask;
    const int32_t threshold = (mask >> 1) + (product < 0 ? 1 : 0);
    int32_t r = (product >> right) + (remainder > threshold ? 1 : 0);
    if (r > 127) r = 127;
    if (r < -127) r = -127;
    return int8_t(r);
}

void quantize_multiplier(float real, int32_t* multiplier, int32_t* shift) {
    if (real == 0.f) {
        *multiplier = 0;
        *shift = 0;
        return;
    }
    int e = 0;
    const double m = std::frexp(double(real), &e);
    int64_t q = std::llround(m * double(int64_t(1) << 31));  // halves away from zero
    if (q == (int64_t(1) << 31)) {
        q = int64_t(1) << 30;
        ++e;
    }
    *multiplier = int32_t(q);
    *shift = e;
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
