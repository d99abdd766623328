// Activation buffers planned by lifetime.
//
// A net's intermediate activations do not each get a buffer of their own:
// the plan, made once at the first run from the layer order, gives every
// tensor that a layer writes an offset in one block, and two tensors share
// bytes only when no layer position touches both (a tensor is live from the
// first layer that reads or writes it to the last). The block is the peak of
// the live set, not the sum of the tensors.
//
// The block is not the net's: for the length of a run it is lent from a
// workspace (WorkspaceLease below), the same one for the nets that take
// turns on one thread, so that they share one hot working set. At the start
// of every run the planned tensors are pointed into the lent block; in
// between they point at whatever ran there last, so nobody may read them
// after run(), and no kernel may keep a pointer to them from one run to the
// next. A caller who reads them sets Net::keep_intermediates, and every
// diagnostic switch does the same: then every tensor keeps a buffer of its
// own, as without a plan (a switch turned on after the first run gives the
// planned tensors buffers of their own from that run on).
//
// Each planned region keeps the buffer rule: 64-byte aligned, and 64 bytes of
// slack behind the values that nobody else's values occupy and that are
// zeroed when the tensor's lifetime begins, as a fresh buffer's would be.
// The network's inputs and outputs are never planned, nor a tensor that has
// a buffer already when the plan is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TAVRO_ZOVUVIDE {

class Net;
class Tensor;

class ActivationPlan {
public:
    struct Region {
        Tensor* tensor;
        size_t offset;        // from the block's start, a multiple of 64
        size_t value_bytes;   // the floats, rounded up to 64
        int32_t first, last;  // layer positions of the lifetime, inclusive
    };

    // The plan of `net` as it stands (layers, wiring, extents).
    explicit ActivationPlan(const Net& net);

    // Regions ordered by the start of their lifetime.
    const std::vector<Region>& regions() const { return regions_; }
    // Bytes of the block: the most that is live at once.
    size_t block_bytes() const { return block_bytes_; }
    // Bytes the same tensors take with a buffer each (values and slack).
    size_t separate_bytes() const { return separate_bytes_; }

    // Whether every planned tensor still takes the bytes it was planned
    // with, in the plain layout (a plan made ahead of the first run, before
    // the layers' preparation, is checked with it before it is used).
    bool still_fits() const;

    // Points every planned tensor into `block` (block_bytes(), 64-byte
    // aligned). A tensor whose buffer someone replaced since the last bind
    // (a conversion to another layout) keeps that buffer and leaves the plan.
    void bind(char* block);
    // Gives every planned tensor back a buffer of its own, made lazily as
    // without a plan, and empties the plan.
    void release();
    // Zeroes the slack of the regions whose lifetime begins at layer
    // position `position`; call with every position in order during a run.
    void begin_layer(int32_t position);

private:
    std::vector<Region> regions_;
    size_t block_bytes_ = 0;
    size_t separate_bytes_ = 0;
    char* bound_ = nullptr;
    size_t next_ = 0;  // begin_layer's cursor into regions_
};

// A workspace lent for the length of a run. Workspaces live in a
// process-wide pool: a run takes the one its thread used last when that is
// free (one atomic exchange; so nets on a thread share one hot block), else
// any free one, else a new one; it gives it back when the lease ends. There
// are as many as runs were at once at most, each as large as the largest
// plan it served; they are freed when the library is unloaded or the process
// ends. (Not a thread_local object: a destructor per thread would keep a
// loaded library from ever unloading.)
class WorkspaceLease {
public:
    // At least `bytes` (none for 0). block() is null when it cannot be had.
    explicit WorkspaceLease(size_t bytes);
    ~WorkspaceLease();
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    char* block() const { return block_; }

private:
    struct Workspace* workspace_ = nullptr;
    char* block_ = nullptr;
};

// The pool's workspaces and their bytes (tests, benchmarks).
struct WorkspaceStats {
    size_t count = 0;
    size_t bytes = 0;
};
WorkspaceStats activation_workspace_stats();

// Fills the workspace the running thread used last with `byte` (tests: stale
// values that a correct plan never lets a kernel see). False when there is
// none or it is lent.
bool fill_last_activation_workspace(unsigned char byte);

}  // namespace TAVRO_ZOVUVIDE
