#include "libTavroAI/activation_plan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <cstring>
#include <string>
#include <unordered_map>

#include "libTavroAI/buffer_arena.h"
#include "libTavroAI/net.h"
#include "libTavroAI/tensor.h"

namespace TAVRO_ZOVUVIDE {

namespace {

constexpr size_t kSlack = 64;  // the buffer rule's zeroed slack

size_t round_up(size_t v, size_t m) { return (v + m - 1) / m * m; }

bool lifetimes_overlap(const ActivationPlan::Region& a, const ActivationPlan::Region& b) {
    return a.first <= b.last && b.first <= a.last;
}

// Places `candidates` in `order`, each at the lowest offset where it meets no
// region of an overlapping lifetime; the block's size goes to `block`.
std::vector<ActivationPlan::Region> place(const std::vector<ActivationPlan::Region>& candidates,
                                          const std::vector<size_t>& order, size_t* block) {
    std::vector<ActivationPlan::Region> placed;
    placed.reserve(order.size());
    std::vector<const ActivationPlan::Region*> busy;
    *block = 0;
    for (size_t index : order) {
        ActivationPlan::Region r = candidates[index];
        const size_t size = r.value_bytes + kSlack;
        busy.clear();
        for (const ActivationPlan::Region& p : placed)
            if (lifetimes_overlap(p, r)) busy.push_back(&p);
        std::sort(busy.begin(), busy.end(),
                  [](const ActivationPlan::Region* a, const ActivationPlan::Region* b) { return a->offset < b->offset; });
        size_t offset = 0;
        for (const ActivationPlan::Region* p : busy) {
            if (offset + size <= p->offset) break;
            offset = std::max(offset, p->offset + p->value_bytes + kSlack);
        }
        r.offset = offset;
        *block = std::max(*block, offset + size);
        placed.push_back(r);
    }
    return placed;
}

}  // namespace

ActivationPlan::ActivationPlan(const Net& net) {
    // Lifetimes over the layers that run, tensors in the order first touched
    // (`order` and `lives` side by side; `index` finds a tensor's entry).
    std::vector<Region> lives;
    std::vector<char> written;
    std::unordered_map<const Tensor*, size_t> index;
    index.reserve(2 * net.activations.size() + 16);
    auto touch = [&](Tensor* t, int32_t position, bool writes) {
        if (t == nullptr) return;
        auto found = index.emplace(t, lives.size());
        if (found.second) {
            lives.push_back(Region{t, 0, 0, position, position});
            written.push_back(0);
        } else {
            lives[found.first->second].last = position;
        }
        if (writes) written[found.first->second] = 1;
    };
    for (size_t i = 0; i < net.layers.size(); ++i) {
        const Layer* layer = net.layers[i];
        if (layer->removed) continue;
        for (Tensor* t : layer->inputs) touch(t, int32_t(i), false);
        for (Tensor* t : layer->outputs) touch(t, int32_t(i), true);
    }

    // Only the net's own intermediate activations: not its inputs or outputs
    // (the caller reads and writes those), not a weight or a constant, not a
    // tensor that already has a buffer or is in another layout.
    std::vector<char> activation(lives.size(), 0);
    for (const auto& entry : net.activations) {
        auto it = index.find(&entry.second);
        if (it != index.end()) activation[it->second] = 1;
    }
    for (const std::vector<std::string>* names : {&net.input_names, &net.output_names})
        for (const std::string& name : *names) {
            auto a = net.activations.find(name);
            if (a == net.activations.end()) continue;
            auto it = index.find(&a->second);
            if (it != index.end()) activation[it->second] = 0;
        }
    std::vector<Region> candidates;
    for (size_t i = 0; i < lives.size(); ++i) {
        const Tensor* t = lives[i].tensor;
        if (!written[i] || !activation[i]) continue;
        if (t->data != nullptr || t->layout != NHWC || t->swapped) continue;
        const int64_t elements = t->element_count();
        if (elements <= 0 || uint64_t(elements) > (uint64_t(1) << 40)) continue;
        Region r = lives[i];
        r.value_bytes = round_up(size_t(elements) * sizeof(float), 64);
        candidates.push_back(r);
        separate_bytes_ += r.value_bytes + kSlack;
    }

    // Largest first (the few large early tensors fix the block's size),
    // each at the lowest offset where it meets no region of an overlapping
    // lifetime.
    std::vector<size_t> by_size(candidates.size());
    for (size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
    std::stable_sort(by_size.begin(), by_size.end(), [&](size_t a, size_t b) {
        return candidates[a].value_bytes > candidates[b].value_bytes;
    });
    std::vector<Region> placed = place(candidates, by_size, &block_bytes_);
    std::stable_sort(placed.begin(), placed.end(), [](const Region& a, const Region& b) { return a.first < b.first; });
    regions_ = std::move(placed);
}

bool ActivationPlan::still_fits() const {
    for (const Region& r : regions_) {
        const Tensor& t = *r.tensor;
        if (t.layout != NHWC || t.swapped) return false;
        const int64_t elements = t.element_count();
        if (elements <= 0 || round_up(size_t(elements) * sizeof(float), 64) > r.value_bytes) return false;
    }
    return true;
}

void ActivationPlan::bind(char* block) {
    size_t kept = 0;
    for (size_t i = 0; i < regions_.size(); ++i) {
        Region& r = regions_[i];
        Tensor& t = *r.tensor;
        const float* expected = bound_ != nullptr ? reinterpret_cast<float*>(bound_ + r.offset) : nullptr;
        if (t.data != expected) continue;  // replaced since: the tensor keeps its own
        t.data = reinterpret_cast<float*>(block + r.offset);
        t.data_external = true;
        regions_[kept++] = r;
    }
    regions_.resize(kept);
    bound_ = block;
    next_ = 0;
}

void ActivationPlan::release() {
    for (const Region& r : regions_) {
        Tensor& t = *r.tensor;
        if (bound_ != nullptr && t.data == reinterpret_cast<float*>(bound_ + r.offset)) {
            t.data = nullptr;
            t.data_external = false;
        }
    }
    regions_.clear();
    bound_ = nullptr;
    next_ = 0;
}

void ActivationPlan::begin_layer(int32_t position) {
    while (next_ < regions_.size() && regions_[next_].first <= position) {
        const Region& r = regions_[next_++];
        std::memset(bound_ + r.offset + r.value_bytes, 0, kSlack);
    }
}

// ---------------------------------------------------------------------------
// Workspaces
// ---------------------------------------------------------------------------

// A block from a page run of its own or, without one, from the heap; never
// from a net's arena.
struct Workspace {
    std::atomic<bool> lent{false};
    BufferArena* arena = nullptr;
    char* block = nullptr;
    size_t bytes = 0;

    ~Workspace() { drop(); }
    void drop() {
        if (arena == nullptr) tensor_buffer_free(block);
        delete arena;
        arena = nullptr;
        block = nullptr;
        bytes = 0;
    }
    // Only by the holder of the lease.
    char* reserve(size_t want) {
        if (block != nullptr && bytes >= want) return block;
        drop();
        BufferArenaScope heap(nullptr);
        arena = new (std::nothrow) BufferArena(want);
        if (arena != nullptr) block = static_cast<char*>(arena->allocate(want));
        if (block == nullptr) {
            delete arena;
            arena = nullptr;
            block = static_cast<char*>(tensor_buffer_alloc(want));
        }
        if (block != nullptr) bytes = want;
        return block;
    }
};

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Workspace>> all;  // never shrinks while the library is loaded
};

Pool& pool() {
    static Pool p;
    return p;
}

// The workspace this thread used last (a plain pointer: nothing to destroy
// per thread).
thread_local Workspace* t_last = nullptr;

Workspace* take_workspace() {
    Workspace* w = t_last;
    if (w != nullptr && !w->lent.exchange(true, std::memory_order_acquire)) return w;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (const auto& candidate : p.all)
        if (!candidate->lent.exchange(true, std::memory_order_acquire)) return t_last = candidate.get();
    std::unique_ptr<Workspace> fresh(new (std::nothrow) Workspace);
    if (fresh == nullptr) return nullptr;
    fresh->lent.store(true, std::memory_order_relaxed);
    p.all.push_back(std::move(fresh));
    return t_last = p.all.back().get();
}

}  // namespace

WorkspaceLease::WorkspaceLease(size_t bytes) {
    if (bytes == 0) return;
    workspace_ = take_workspace();
    if (workspace_ != nullptr) block_ = workspace_->reserve(bytes);
}

WorkspaceLease::~WorkspaceLease() {
    if (workspace_ != nullptr) workspace_->lent.store(false, std::memory_order_release);
}

WorkspaceStats activation_workspace_stats() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    WorkspaceStats s;
    s.count = p.all.size();
    for (const auto& w : p.all) s.bytes += w->bytes;  // racy only against a lease that grows it
    return s;
}

bool fill_last_activation_workspace(unsigned char byte) {
    Workspace* w = t_last;
    if (w == nullptr || w->lent.exchange(true, std::memory_order_acquire)) return false;
    if (w->block != nullptr) std::memset(w->block, byte, w->bytes);
    w->lent.store(false, std::memory_order_release);
    return w->block != nullptr;
}

}  // namespace TAVRO_ZOVUVIDE
