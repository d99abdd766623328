// The vector vocabulary of the x86 kernel bodies: one type per register width
// and rounding, all with the same operations, so a kernel body is written once
// as a template over the type and instantiated per instruction set. Include
// only from *_<isa>.cpp files (and the body headers they include): everything
// here has internal linkage, so each file gets its own copy for its flags.
//
//   VecSse4     4 lanes, SSE2; madd multiplies, then adds (two roundings)
//   VecFma4     4 lanes, AVX + FMA encodings; madd is one fused multiply-add
//   VecAvx8     8 lanes, AVX; madd multiplies, then adds
//   VecAvxFma8  8 lanes, AVX + FMA; madd is one fused multiply-add
//   VecAvx512   16 lanes, AVX-512F; madd is one fused multiply-add; partial
//               lanes through mask registers
//
// Operations of every type V (T = V::type, a register of V::kLanes floats):
//   load(p), store(p, v)                   unaligned, kLanes floats
//   load_partial(p, n), store_partial(p, v, n)
//                                          the first n < kLanes lanes only:
//                                          nothing past them is read or
//                                          written; loaded lanes >= n are 0
//   set1(x), zero()
//   broadcast(p)                           *p in every lane, loaded from memory
//                                          (one broadcast load with AVX)
//   add(a, b), mul(a, b), min(a, b), max(a, b)
//                                          min / max return b when either is
//                                          NaN (the x86 rule)
//   madd(acc, a, b)                        acc + a * b
//   hsum(v)                                the lanes' sum, fixed order
//   activate<Kind>(v, act)                 the fused activation (see below)
// The AVX types also have lane_mask(n) and store_masked(p, v, mask): the
// store_partial of n lanes with its mask made once, for a kernel that stores
// the same partial block many times.
//
// Block<V, N> is N registers of V side by side (N * kLanes consecutive
// floats) with the same operations lane for lane; it is the one type for
// multi-register accumulators and channel blocks.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// Activation kind fixed at run time by FusedActivation::kind (the default of
// activate<>); a kernel that fixes the kind at compile time passes it instead,
// and the test on the kind folds away.
constexpr int kActAsGiven = -1;

// Lane masks of the masked partial loads and stores: the n-lane mask of a
// type with L lanes is the L words from kLaneMaskWords + 16 - n on.
alignas(64) constexpr int32_t kLaneMaskWords[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

// What every type derives: the fused activations, written once over the
// type's own operations. Kinds (FusedActivation): 1 max(x, 0);
// 2 min(max(x, 0), clip_max); 6 max(x, 0) + alpha * min(x, 0), one madd
// (so fused or not as the type is); any other kind leaves x unchanged.
template <class V>
struct VecOps {
    template <int Kind = kActAsGiven, class T>
    static T activate(T v, const FusedActivation& act) {
        switch (Kind == kActAsGiven ? act.kind : Kind) {
            case 1:
                return V::max(v, V::zero());
            case 2:
                return V::min(V::max(v, V::zero()), V::set1(act.clip_max));
            case 6:
                return V::madd(V::max(v, V::zero()), V::set1(act.alpha), V::min(v, V::zero()));
            default:
                return v;
        }
    }
};

// ---- 4 lanes ---------------------------------------------------------------

// The operations both 4-lane types share; Derived adds madd.
template <class Derived>
struct Vec4Common : VecOps<Derived> {
    using type = __m128;
    static constexpr int kLanes = 4;
    static type load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, type v) { _mm_storeu_ps(p, v); }
    // 1 to 3 lanes by scalar and 64-bit moves (SSE2 has no masked move).
    static type load_partial(const float* p, int n) {
        if (n <= 0) return _mm_setzero_ps();
        if (n == 1) return _mm_load_ss(p);
        const type lo = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
        return n == 2 ? lo : _mm_movelh_ps(lo, _mm_load_ss(p + 2));
    }
    static void store_partial(float* p, type v, int n) {
        if (n <= 0) return;
        if (n == 1) {
            _mm_store_ss(p, v);
            return;
        }
        _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
        if (n == 3) _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
    }
    static type set1(float x) { return _mm_set1_ps(x); }
    static type broadcast(const float* p) { return _mm_load1_ps(p); }
    static type zero() { return _mm_setzero_ps(); }
    static type add(type a, type b) { return _mm_add_ps(a, b); }
    static type mul(type a, type b) { return _mm_mul_ps(a, b); }
    static type min(type a, type b) { return _mm_min_ps(a, b); }
    static type max(type a, type b) { return _mm_max_ps(a, b); }
    // (v0 + v2) + (v1 + v3).
    static float hsum(type v) {
        const type s = _mm_add_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
    }
};

struct VecSse4 : Vec4Common<VecSse4> {
    static type madd(type acc, type a, type b) { return _mm_add_ps(acc, _mm_mul_ps(a, b)); }
};

#if defined(__AVX__) && defined(__FMA__)
struct VecFma4 : Vec4Common<VecFma4> {
    static type madd(type acc, type a, type b) { return _mm_fmadd_ps(a, b, acc); }
    using mask_type = __m128i;
    static mask_type lane_mask(int n) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneMaskWords + 16 - (n < 0 ? 0 : n > 4 ? 4 : n)));
    }
    static void store_masked(float* p, type v, mask_type m) { _mm_maskstore_ps(p, m, v); }
};
#endif

// ---- 8 lanes ---------------------------------------------------------------

#if defined(__AVX__)
template <class Derived>
struct Vec8Common : VecOps<Derived> {
    using type = __m256;
    static constexpr int kLanes = 8;
    static type load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, type v) { _mm256_storeu_ps(p, v); }
    static __m256i lanes_below(int n) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneMaskWords + 16 - n));
    }
    using mask_type = __m256i;
    static mask_type lane_mask(int n) { return lanes_below(n < 0 ? 0 : n > 8 ? 8 : n); }
    static void store_masked(float* p, type v, mask_type m) { _mm256_maskstore_ps(p, m, v); }
    static type load_partial(const float* p, int n) { return _mm256_maskload_ps(p, lanes_below(n)); }
    static void store_partial(float* p, type v, int n) { _mm256_maskstore_ps(p, lanes_below(n), v); }
    static type set1(float x) { return _mm256_set1_ps(x); }
    static type broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static type zero() { return _mm256_setzero_ps(); }
    static type add(type a, type b) { return _mm256_add_ps(a, b); }
    static type mul(type a, type b) { return _mm256_mul_ps(a, b); }
    static type min(type a, type b) { return _mm256_min_ps(a, b); }
    static type max(type a, type b) { return _mm256_max_ps(a, b); }
    // The two halves added, then the 4-lane order.
    static float hsum(type v) {
        return VecSse4::hsum(_mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
    }
};

struct VecAvx8 : Vec8Common<VecAvx8> {
    static type madd(type acc, type a, type b) { return _mm256_add_ps(acc, _mm256_mul_ps(a, b)); }
};
#endif

#if defined(__AVX__) && defined(__FMA__)
struct VecAvxFma8 : Vec8Common<VecAvxFma8> {
    static type madd(type acc, type a, type b) { return _mm256_fmadd_ps(a, b, acc); }
};
#endif

// ---- 16 lanes --------------------------------------------------------------

#if defined(__AVX512F__)
// 16 lanes, AVX-512F; madd is one fused multiply-add. Partial vectors go
// through mask registers: masked-off lanes are neither read (no fault past
// the end of a buffer) nor written. Beyond the common set: the lane mask
// itself (first, load_masked, store_masked) for kernels that hoist it out of
// a loop, and broadcast(p) for the one-float operand of a multiply-add.
//
// Operations that g++ 12 implements with an undefined pass-through register
// (max, min, the shuffles of hsum) are written in their zero-masking form
// with a full mask: the same instructions, without the -Wmaybe-uninitialized
// warning the plain intrinsics raise.
struct VecAvx512 : VecOps<VecAvx512> {
    using type = __m512;
    using mask = __mmask16;
    static constexpr int kLanes = 16;
    // The first n lanes (n from 0 to 16; more counts as 16).
    static mask first(int n) { return n >= 16 ? mask(0xFFFF) : mask((1u << unsigned(n < 0 ? 0 : n)) - 1u); }
    static type load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, type v) { _mm512_storeu_ps(p, v); }
    static type load_partial(const float* p, int n) { return _mm512_maskz_loadu_ps(first(n), p); }
    static void store_partial(float* p, type v, int n) { _mm512_mask_storeu_ps(p, first(n), v); }
    static type load_masked(const float* p, mask m) { return _mm512_maskz_loadu_ps(m, p); }
    static void store_masked(float* p, type v, mask m) { _mm512_mask_storeu_ps(p, m, v); }
    static type set1(float x) { return _mm512_set1_ps(x); }
    static type broadcast(const float* p) { return _mm512_set1_ps(*p); }
    static type zero() { return _mm512_setzero_ps(); }
    static type add(type a, type b) { return _mm512_add_ps(a, b); }
    static type mul(type a, type b) { return _mm512_mul_ps(a, b); }
    static type min(type a, type b) { return _mm512_maskz_min_ps(mask(0xFFFF), a, b); }
    static type max(type a, type b) { return _mm512_maskz_max_ps(mask(0xFFFF), a, b); }
    static type madd(type acc, type a, type b) { return _mm512_fmadd_ps(a, b, acc); }
    // Halves, quarters, pairs, then neighbours added in place.
    static float hsum(type v) {
        const mask all = mask(0xFFFF);
        v = _mm512_add_ps(v, _mm512_maskz_shuffle_f32x4(all, v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm512_add_ps(v, _mm512_maskz_shuffle_f32x4(all, v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        v = _mm512_add_ps(v, _mm512_maskz_permute_ps(all, v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm512_add_ps(v, _mm512_maskz_permute_ps(all, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm512_cvtss_f32(v);
    }
};
#endif

// ---- multi-register blocks -------------------------------------------------

// N registers of V over N * V::kLanes consecutive floats. Every operation
// works register by register, lane for lane as V's; the loops are unrolled so
// that the registers stay registers.
template <class V, int N>
struct Block {
    using Vec = V;
    using type = Block;
    static constexpr int kRegs = N;
    static constexpr int kLanes = N * V::kLanes;
    typename V::type r[N];

    template <int Kind = kActAsGiven>
    static Block activate(const Block& v, const FusedActivation& act) {
        return VecOps<Block>::template activate<Kind>(v, act);
    }
    static Block load(const float* p) {
        return each([&](int i) { return V::load(p + i * V::kLanes); });
    }
    static void store(float* p, const Block& b) {
        for_each([&](int i) { V::store(p + i * V::kLanes, b.r[i]); });
    }
    // Whole registers up to n, the register holding lane n partially, none
    // beyond (loaded as zeros).
    static Block load_partial(const float* p, int n) {
        return each([&](int i) {
            const int left = n - i * V::kLanes;
            return left >= V::kLanes ? V::load(p + i * V::kLanes)
                   : left > 0        ? V::load_partial(p + i * V::kLanes, left)
                                     : V::zero();
        });
    }
    static void store_partial(float* p, const Block& b, int n) {
        for_each([&](int i) {
            const int left = n - i * V::kLanes;
            if (left >= V::kLanes)
                V::store(p + i * V::kLanes, b.r[i]);
            else if (left > 0)
                V::store_partial(p + i * V::kLanes, b.r[i], left);
        });
    }
    static Block set1(float x) { return splat(V::set1(x)); }
    static Block broadcast(const float* p) { return splat(V::broadcast(p)); }
    static Block zero() { return splat(V::zero()); }
    static Block splat(typename V::type v) {
        return each([&](int) { return v; });
    }
    static Block add(const Block& a, const Block& b) { return each([&](int i) { return V::add(a.r[i], b.r[i]); }); }
    static Block mul(const Block& a, const Block& b) { return each([&](int i) { return V::mul(a.r[i], b.r[i]); }); }
    static Block min(const Block& a, const Block& b) { return each([&](int i) { return V::min(a.r[i], b.r[i]); }); }
    static Block max(const Block& a, const Block& b) { return each([&](int i) { return V::max(a.r[i], b.r[i]); }); }
    static Block madd(const Block& acc, const Block& a, const Block& b) {
        return each([&](int i) { return V::madd(acc.r[i], a.r[i], b.r[i]); });
    }

private:
    // f(0) .. f(N - 1) written out, so that every register index is a
    // constant and the registers stay registers.
    template <class F, int... I>
    static Block each_of(F f, std::integer_sequence<int, I...>) {
        return Block{{f(I)...}};
    }
    template <class F>
    static Block each(F f) {
        return each_of(f, std::make_integer_sequence<int, N>());
    }
    template <class F, int... I>
    static void for_each_of(F f, std::integer_sequence<int, I...>) {
        (f(I), ...);
    }
    template <class F>
    static void for_each(F f) {
        for_each_of(f, std::make_integer_sequence<int, N>());
    }
};

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
