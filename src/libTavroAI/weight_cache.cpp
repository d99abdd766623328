#include "libTavroAI/weight_cache.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "libTavroAI/buffer_arena.h"
#include "libTavroAI/numeric.h"
#include "libTavroAI/tensor.h"

namespace TAVRO_ZOVUVIDE {

namespace {

// Source identity and the derivation, compared field by field.
struct Key {
    const void* source;
    int32_t kind, code;
    uint32_t flags;
    int32_t n, h, w, c, layout, swapped;
    int64_t count;
    int64_t params[3];
    int64_t bytes;

    bool operator<(const Key& o) const {
        if (source != o.source) return std::less<const void*>()(source, o.source);
        const int64_t a[] = {kind, code, int64_t(flags), n, h, w, c, layout, swapped, count,
                             params[0], params[1], params[2], bytes};
        const int64_t b[] = {o.kind, o.code, int64_t(o.flags), o.n, o.h, o.w, o.c, o.layout, o.swapped, o.count,
                             o.params[0], o.params[1], o.params[2], o.bytes};
        for (size_t i = 0; i < sizeof a / sizeof a[0]; ++i)
            if (a[i] != b[i]) return a[i] < b[i];
        return false;
    }
};

Key make_key(const void* source, const WeightDerivation& d, size_t bytes) {
    return Key{source, d.kind, d.code, d.flags, d.n, d.h, d.w, d.c, d.layout, d.swapped, d.count,
               {d.params[0], d.params[1], d.params[2]}, int64_t(bytes)};
}

struct Slot {
    std::weak_ptr<const SharedWeight> ref;
    const SharedWeight* entry;  // which entry `ref` was made for
};

struct Cache {
    std::mutex mutex;
    std::map<Key, Slot> slots;
    size_t bytes = 0;
};

// Never destroyed: nets may die during the process's static destruction,
// after a cache object would have. Built in static storage, not on the heap:
// once the last shared weight is gone its map holds no nodes, and nothing of
// the cache is left on the heap when the library is unloaded (a heap object
// whose only pointer went with the unloaded library is a leak to the leak
// checker).
Cache& cache() {
    alignas(Cache) static unsigned char storage[sizeof(Cache)];
    static Cache* c = new (storage) Cache;
    return *c;
}

}  // namespace

// The cache's access to SharedWeight's private members.
struct WeightCacheAccess {
    static SharedWeightRef get_or_make(const SharedWeightRef& source, const void* source_id,
                                       const WeightDerivation& what, size_t bytes, WeightFill fill,
                                       void* context) {
        Cache& c = cache();
        const Key key = make_key(source_id, what, bytes);
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.slots.find(key);
        if (it != c.slots.end())
            if (SharedWeightRef ref = it->second.ref.lock()) return ref;

        // Made on the heap, whatever arena the calling thread is using.
        void* data = nullptr;
        {
            BufferArenaScope heap(nullptr);
            data = tensor_buffer_alloc(bytes);
        }
        if (data == nullptr) return nullptr;
        if (!fill(source_id, data, context)) {
            tensor_buffer_free(data);
            return nullptr;
        }
        SharedWeight* entry = new SharedWeight;
        entry->data_ = data;
        entry->bytes_ = bytes;
        entry->source_ = source;
        SharedWeightRef ref(entry, [key](const SharedWeight* e) { retire(key, e); });
        c.slots[key] = Slot{ref, entry};
        c.bytes += bytes;
        return ref;
    }

    // The last holder let go: forget the entry (unless a newer one took its
    // key meanwhile), then free it outside the lock, since freeing drops its
    // source and may retire that one in turn.
    static void retire(const Key& key, const SharedWeight* entry) {
        Cache& c = cache();
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            auto it = c.slots.find(key);
            if (it != c.slots.end() && it->second.entry == entry) c.slots.erase(it);
            c.bytes -= entry->bytes_;
        }
        delete entry;
    }

    static WeightCacheStats stats() {
        Cache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        WeightCacheStats s;
        s.entries = c.slots.size();
        s.bytes = c.bytes;
        return s;
    }
};

SharedWeight::~SharedWeight() { tensor_buffer_free(data_); }

namespace {
bool fill_from_half(const void* src, void* dst, void* context) {
    half_to_float_array(static_cast<const uint16_t*>(src), static_cast<float*>(dst),
                        *static_cast<const uint64_t*>(context));
    return true;
}
}  // namespace

SharedWeightRef shared_half_to_float(const uint16_t* half, int64_t count) {
    if (half == nullptr || count <= 0 || uint64_t(count) > SIZE_MAX / sizeof(float)) return nullptr;
    WeightDerivation what;
    what.kind = WeightDerivation::kHalfToFloat;
    what.count = count;
    uint64_t elements = uint64_t(count);
    return WeightCacheAccess::get_or_make(nullptr, half, what, size_t(count) * sizeof(float), fill_from_half,
                                          &elements);
}

SharedWeightRef shared_derived(const SharedWeightRef& source, const WeightDerivation& what, size_t bytes,
                               WeightFill fill, void* context) {
    if (source == nullptr || fill == nullptr) return nullptr;
    return WeightCacheAccess::get_or_make(source, source->data(), what, bytes, fill, context);
}

WeightCacheStats weight_cache_stats() { return WeightCacheAccess::stats(); }

}  // namespace TAVRO_ZOVUVIDE
