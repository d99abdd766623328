/*
 * Allocates and frees tensor buffers and manages which array each slot of a tensor points to. A
 * slot is a pointer paired with an external flag, and the flag alone decides whether the tensor
 * frees that pointer, so the two must change together. Float memory is created lazily: copy_to and
 * half_to_float go through ensure_data, which sizes the buffer with element_count and takes it
 * from tensor_buffer_alloc. Any buffer obtained there has to go back through tensor_buffer_free,
 * because the pointer handed out is not the one the C heap returned.
 */
#include "libTavroAI/tensor.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "libTavroAI/buffer_arena.h"
#include "libTavroAI/numeric.h"
#include "libTavroAI/weight_cache.h"

namespace TAVRO_ZOVUVIDE {

// ---------------------------------------------------------------------------
// Buffer rule
// ---------------------------------------------------------------------------

namespace {
// 8 bytes for the raw pointer, up to 64 to reach the next multiple of 64, and
// at least 64 bytes of zeroed slack behind the last element.
constexpr size_t kBufferExtra = 136;
thread_local uint64_t t_heap_buffers = 0;
}  // namespace

uint64_t tensor_heap_buffers_on_this_thread() { return t_heap_buffers; }

void* tensor_buffer_alloc(size_t bytes) {
    // Tested before the addition, since bytes + kBufferExtra could otherwise wrap round to a tiny
    // allocation.
    if (bytes > SIZE_MAX - kBufferExtra) return nullptr;
    // Inside a BufferArenaScope the buffer comes from the scope's arena, with
    // the same layout guarantees.
    if (BufferArena* arena = current_buffer_arena())
        if (void* pooled = arena->allocate(bytes)) return pooled;
    // The zero fill is relied on: layout conversion skips missing rows and expects them to read as
    // 0.
    void* raw = std::calloc(1, bytes + kBufferExtra);
    if (raw == nullptr) return nullptr;
    ++t_heap_buffers;
    // First multiple of 64 strictly above raw + 8: at most raw + 72, which
    // leaves bytes + 64 zeroed bytes behind the returned pointer.
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw) + 8;
    // For example raw = 4112 gives base 4120, 4120 / 64 = 64, and so 65 * 64 = 4160. The raw
    // pointer then occupies bytes 4152 to 4159, still inside the allocation.
    const uintptr_t aligned = (base / 64 + 1) * 64;
    void* buffer = reinterpret_cast<void*>(aligned);
    std::memcpy(static_cast<char*>(buffer) - 8, &raw, sizeof raw);
    return buffer;
}

void tensor_buffer_free(void* buffer) {
    if (buffer == nullptr) return;
    // This must come before the word below the buffer is read, because in an arena block that word
    // is a mark and not a pointer to free.
    if (BufferArena::owns(buffer)) {
        BufferArena::release(buffer);
        return;
    }
    void* raw;
    std::memcpy(&raw, static_cast<char*>(buffer) - 8, sizeof raw);
    std::free(raw);
}

// ---------------------------------------------------------------------------
// Construction, slots
// ---------------------------------------------------------------------------

Tensor::Tensor() = default;

Tensor::~Tensor() {
    // A shared weight buffer also counts as external; its reference is dropped when data_shared is
    // destroyed.
    if (!data_external) tensor_buffer_free(data);
    if (!half_external) tensor_buffer_free(half_data);
    if (!u8_external) tensor_buffer_free(u8_data);
    if (!type3_external) tensor_buffer_free(type3_data);
    if (!type4_external) tensor_buffer_free(type4_data);
    if (!type5_external) tensor_buffer_free(type5_data);
}

void Tensor::set_shape(int32_t n_, int32_t h_, int32_t w_, int32_t c_, int32_t layout_code) {
    n = n_;
    h = h_;
    w = w_;
    c = c_;
    layout = layout_code;
}

namespace {
template <typename T>
void attach_slot(T*& slot, bool& external, void* array) {
    if (!external) tensor_buffer_free(slot);
    slot = static_cast<T*>(array);
    external = true;
}
}  // namespace

void Tensor::attach_external(int32_t elem_type, void* array) {
    if (array == nullptr) return;
    switch (elem_type) {
        case kElemFloat32:
            attach_slot(data, data_external, array);
            // data no longer points into the shared weight, so the reference that kept it alive
            // can go.
            data_shared.reset();
            break;
        case kElemHalf: attach_slot(half_data, half_external, array); break;
        case kElemS32: attach_slot(type5_data, type5_external, array); break;
        case kElemS8: attach_slot(type3_data, type3_external, array); break;
        case kElemOpaque: attach_slot(type4_data, type4_external, array); break;
        default: attach_slot(u8_data, u8_external, array); break;  // 2 and anything else
    }
}

int64_t Tensor::element_count() const {
    // A blocked layout may hold more than the extents say: 10 rows of 3 channels at 1 x 1 in
    // blocks of 8 fill 2 * 8 * 3 = 48 floats, not 30.
    if (count != 0) return count;
    int64_t product = 0;
    if (__builtin_mul_overflow(int64_t(n), int64_t(h), &product) || __builtin_mul_overflow(product, w, &product) ||
        __builtin_mul_overflow(product, c, &product))
        return -1;
    return product;
}

void Tensor::share_data(std::shared_ptr<const SharedWeight> shared) {
    if (shared == nullptr) return;
    if (!data_external) tensor_buffer_free(data);
    data = static_cast<float*>(const_cast<void*>(shared->data()));
    data_external = true;
    // Assigned last, so an earlier shared buffer is let go only once data points to the new one.
    data_shared = std::move(shared);
}

float* Tensor::ensure_data() {
    if (data != nullptr) return data;
    const int64_t elements = element_count();
    if (elements < 0 || uint64_t(elements) > SIZE_MAX / sizeof(float)) return nullptr;
    // Zero elements still yield a non-null buffer consisting of slack, so null means failure only.
    float* buffer = static_cast<float*>(tensor_buffer_alloc(size_t(elements) * sizeof(float)));
    if (buffer == nullptr) return nullptr;
    data = buffer;
    data_external = false;
    return data;
}

bool Tensor::copy_to(Tensor& dst) {
    if (ensure_data() == nullptr) return false;
    const int64_t elements = element_count();
    dst.n = n;
    dst.h = h;
    dst.w = w;
    dst.c = c;
    dst.layout = layout;
    // The element count travels with the buffer: a blocked source is larger
    // than n*h*w*c and the destination must describe what it now holds.
    dst.count = count;
    dst.swapped = swapped;
    // A buffer dst already has is kept at its present size, so it must have room for
    // element_count() floats.
    if (dst.ensure_data() == nullptr) return false;
    if (dst.data != data && elements > 0) std::memcpy(dst.data, data, size_t(elements) * sizeof(float));
    return true;
}

void Tensor::half_to_float() {
    if (half_data == nullptr) return;
    // Failure is not reported; data simply stays null.
    if (ensure_data() == nullptr) return;
    const int64_t elements = element_count();
    if (elements > 0) half_to_float_array(half_data, data, uint64_t(elements));
}

}  // namespace TAVRO_ZOVUVIDE
