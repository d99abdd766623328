// Tensor: the one data container of the engine.
//
// Extents are always (n, h, w, c) = (batch, height, width, channels) whatever
// the memory order; `layout` names the order of the float buffer. Kernels ask
// for their data through float_data(layout), which converts once from NHWC or
// NCHW into the requested (possibly blocked) order and caches the result.
//
// Buffer rule: every buffer a tensor allocates is zero-filled, 64-byte aligned
// and followed by at least 64 bytes of zeroed slack, so vector loads and stores
// may run past the last element by up to 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TAVRO_ZOVUVIDE {

class Layer;
class SharedWeight;
struct WeightDerivation;

// Layout codes of the float buffer (see float_data for the families).
enum LayoutCode : int32_t {
    NHWC = 0,
    NCHW = 1,
    NHWC_M32 = 2,
    NHWC_M24 = 3,
    NHWC_M16 = 4,
    NHWC_M8 = 5,
    NHWC_M4 = 6,
    NHWC_M2 = 7,
    NHWC_M1 = 8,
    NHWC_M16K2 = 9,
    NHWC_M8K2 = 10,
    NHWC_M4K4 = 11,
    NHWC_M8K4 = 12,
    NHWC_M16K4 = 13,
    NHCW_M24 = 14,
    NHCW_M16 = 15,
    NHCW_M12 = 16,
    NHCW_M8 = 17,
    NHCW_M4 = 18,
    NHCW_M2 = 19,
    NHCW_M1 = 20,
    NHCW_M8K2 = 21,
    NHCW_M8K4 = 22,
    NHCW_M16K4 = 23,
    NCHW_M4 = 24,
    NCHW_M8 = 25,
    NHWC_ALT = 26,
    HCWN = 27,
    HWCN = 28,
};

// Element-type codes of the model tables: which buffer a static array feeds.
enum ElementType : int32_t {
    kElemFloat32 = 0,
    kElemHalf = 1,
    kElemU8 = 2,
    kElemS8 = 3,      // signed 8-bit, into type3_data
    kElemOpaque = 4,  // never interpreted, into type4_data
    kElemS32 = 5,     // signed 32-bit, into type5_data
};

// Allocation by the buffer rule: bytes + 136 zeroed bytes from the C heap, the
// returned pointer is the first multiple of 64 strictly above raw + 8 and the
// raw pointer sits in the 8 bytes just below it. Returns null on failure.
// While a BufferArenaScope is active on the thread (libTavroAI/buffer_arena.h)
// the buffer comes from that arena instead, with the same guarantees; the
// word below it then marks it as an arena block.
void* tensor_buffer_alloc(size_t bytes);
void tensor_buffer_free(void* buffer);  // null is ignored
// Buffers tensor_buffer_alloc took from the C heap on the calling thread so
// far (tests: a steady frame allocates none).
uint64_t tensor_heap_buffers_on_this_thread();

class Tensor {
public:
    Tensor();
    virtual ~Tensor();
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;

    int32_t n = 0;
    int32_t h = 0;
    int32_t w = 0;
    int32_t c = 0;
    int64_t count = 0;   // 0 means n*h*w*c
    int32_t layout = 0;  // LayoutCode of `data`
    std::string name;
    float mean[3] = {0.f, 0.f, 0.f};
    float scale[3] = {1.f, 1.f, 1.f};
    float* data = nullptr;
    uint16_t* half_data = nullptr;
    uint8_t* u8_data = nullptr;
    int8_t* type3_data = nullptr;
    uint8_t* type4_data = nullptr;
    int32_t* type5_data = nullptr;
    bool swapped = false;
    bool data_external = false;
    bool half_external = false;
    bool u8_external = false;
    bool type3_external = false;
    bool type4_external = false;
    bool type5_external = false;
    Layer* producer = nullptr;
    std::vector<Layer*> consumers;
    int32_t aux_param = 0;
    // The shared weight buffer `data` points into (weights of nets built from
    // static tables, libTavroAI/weight_cache.h); null while `data` is the
    // tensor's own or someone else's. `data` is then external and read-only,
    // and its conversions are shared too.
    std::shared_ptr<const SharedWeight> data_shared;

    // The float buffer in `layout_code`, converting (once) from NHWC or NCHW.
    // Returns null when a buffer cannot be allocated; the tensor is then
    // unchanged.
    float* float_data(int32_t layout_code, bool swap_nc = false, bool no_overlap = false,
                      bool pad_c4 = false, const float* channel_offsets = nullptr);

    // The one-byte counterpart of float_data over `type3_data`.
    int8_t* int8_data(int32_t layout_code, bool swap_nc = false, bool no_overlap = false,
                      bool pad_c4 = false, const float* channel_offsets = nullptr);

    // `count` when set, else n*h*w*c; -1 when that product does not fit in 64
    // bits (every allocation refuses a negative count).
    int64_t element_count() const;

    // Copies extents, layout and element_count() floats into `dst`, giving
    // either tensor a zeroed float buffer when it has none. Returns false when
    // a buffer cannot be allocated.
    bool copy_to(Tensor& dst);

    // Fills the float buffer from half_data (allocating it when missing).
    void half_to_float();

    void set_name(const std::string& new_name) { name = new_name; }

    // Extents and layout, as the model loader sets them.
    void set_shape(int32_t n_, int32_t h_, int32_t w_, int32_t c_, int32_t layout_code);

    // Attaches a static array to the slot the element type selects, freeing an
    // owned buffer there and marking the slot external. Null is ignored.
    void attach_external(int32_t elem_type, void* array);

    // Makes `shared` the float buffer (external, read-only), releasing an
    // owned one. Null is ignored.
    void share_data(std::shared_ptr<const SharedWeight> shared);

    // Replaces the float buffer by a kernel's own packing of it: `fill(data,
    // dst, context)` writes `bytes` into a new zeroed buffer (the buffer
    // rule), which the tensor then owns, or, when `data` is shared, which is
    // shared in turn under `what` (that must name everything the packing
    // depends on besides the source values: its code, its parameters; the
    // source's extents and layout are added here). The extents are left to
    // the caller. Returns the new buffer, or null with the tensor unchanged.
    float* replace_with_packing(const WeightDerivation& what, size_t bytes,
                                bool (*fill)(const void* src, void* dst, void* context), void* context);

    // Makes sure `data` exists (owned, zeroed, element_count() floats when
    // missing). Returns the buffer or null on allocation failure.
    float* ensure_data();
};

}  // namespace TAVRO_ZOVUVIDE
