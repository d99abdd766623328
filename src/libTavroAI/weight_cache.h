// Weight buffers shared by every net built from the same static tables.
//
// A net built from tables that live as long as the process (the embedded
// model: NetDescription::static_weights) does not convert its weights for
// itself. The float copy of each half-precision array, and every buffer
// later derived from it (a blocked layout asked of Tensor::float_data, a
// kernel's own packing through Tensor::replace_with_packing), is made once
// per process and shared read-only by all such nets.
//
// An entry is identified by its source (the static array, or the shared
// buffer it was derived from) and by what was derived from it: a
// WeightDerivation naming the request and the extents and layout of the
// source it read. It is made under the cache's lock on first use (two
// threads building nets at once get one entry), lives as long as a tensor
// or a layer holds it and is freed with its last holder. A derived entry
// holds its source, so the chain back to the static array stays alive with
// it, and a source address cannot be reused while an entry keyed by it
// lives.
//
// Shared buffers follow the tensor buffer rule and always come from the C
// heap (never from a net's arena, which dies with the net). Nobody writes
// them after they are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TAVRO_ZOVUVIDE {

class SharedWeight {
public:
    SharedWeight(const SharedWeight&) = delete;
    SharedWeight& operator=(const SharedWeight&) = delete;

    const void* data() const { return data_; }
    size_t bytes() const { return bytes_; }

private:
    friend struct WeightCacheAccess;
    SharedWeight() = default;
    ~SharedWeight();
    void* data_ = nullptr;
    size_t bytes_ = 0;
    std::shared_ptr<const SharedWeight> source_;  // what it was derived from (null for a root)
};
using SharedWeightRef = std::shared_ptr<const SharedWeight>;

// What a derived buffer is, besides its source: everything its contents
// depend on. Kinds are the ones below; a kernel packing of its own takes
// kPacked with a `code` of its own (WeightPacking below) and its
// parameters in `params`.
struct WeightDerivation {
    enum Kind : int32_t { kHalfToFloat = 1, kLayout = 2, kPacked = 3 };
    int32_t kind = 0;
    int32_t code = 0;    // layout code, or the packing's own number
    uint32_t flags = 0;  // layout requests: 1 swap_nc, 2 no_overlap, 4 pad_c4
    // The source as the derivation read it.
    int32_t n = 0, h = 0, w = 0, c = 0;
    int32_t layout = 0;
    int32_t swapped = 0;
    int64_t count = 0;
    int64_t params[3] = {0, 0, 0};
};

// Numbers of the kernel packings (WeightDerivation::code with kPacked): one
// per packing routine, so that two routines never share a buffer.
enum WeightPacking : int32_t {
    kPackGemmColumns4 = 1,  // x86 Gemm: groups of four columns, blocks of `params[2]` rows
    kPackPaddedBias = 2,    // convolution bias: `params[1]` values, zeros to `params[0]` floats
};

// Fills `dst` (zeroed, the tensor buffer rule) from `src`; false on failure.
using WeightFill = bool (*)(const void* src, void* dst, void* context);

// The float copy of the static half-precision array `half` of `count`
// elements. Null when it cannot be allocated.
SharedWeightRef shared_half_to_float(const uint16_t* half, int64_t count);

// The buffer of `bytes` derived from `source` as `what` says: the one every
// holder shares, or when nobody holds it a new one that `fill` writes from
// source->data(). Null when it cannot be allocated or the fill fails.
SharedWeightRef shared_derived(const SharedWeightRef& source, const WeightDerivation& what, size_t bytes,
                               WeightFill fill, void* context);

// Entries alive now and bytes they hold (tests, benchmarks).
struct WeightCacheStats {
    size_t entries = 0;
    size_t bytes = 0;
};
WeightCacheStats weight_cache_stats();

}  // namespace TAVRO_ZOVUVIDE
