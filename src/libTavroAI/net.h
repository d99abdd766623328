// Net: one network with its run environment, layers in execution order and
// the two tensor maps (activations, weights).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libTavroAI/layer.h"
#include "libTavroAI/net_input.h"
#include "libTavroAI/run_env.h"

namespace TAVRO_ZOVUVIDE {

class ActivationPlan;
class BufferArena;
struct WeightRecord;
struct LayerRecord;

class Net {
public:
    explicit Net(core::RunEnv* run_env);
    virtual ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    bool profile = false;
    bool debug_range = false;
    bool dump_outputs = false;
    bool prepared = false;
    int64_t total_flops = 0;
    core::RunEnv* env = nullptr;  // owned
    int32_t label_parts = 7;
    int32_t dump_row_begin = 0;
    int32_t dump_row_end = 1;
    std::vector<std::string> dump_layers;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::vector<Layer*> layers;  // owned
    TensorMap activations;
    TensorMap weights;
    // Tensor buffers allocated on the way to the end of the first run (the
    // weights' float and blocked copies, the activations, the kernels'
    // scratch) come from this arena, owned by the Net and released after its
    // tensors and layers; later buffers come from the heap.
    BufferArena* warmup_arena = nullptr;
    bool first_run_done = false;
    // The weights' half arrays are static tables that outlive every net
    // (NetDescription::static_weights): their float copies and every copy
    // derived from those are shared with the other nets built from the same
    // tables (libTavroAI/weight_cache.h) instead of made for this net.
    bool shares_weights = false;
    // Set when the one-time preparation failed: later prepare() calls return
    // true at once (the net counts as prepared), classify_image keeps failing.
    bool prepare_failed = false;
    // Intermediate activations share buffers by lifetime, in a block lent
    // for the length of a run from a workspace (the one the running thread
    // used last; libTavroAI/activation_plan.h): the plan is made at the
    // first run and owned here. Set keep_intermediates to read intermediate
    // tensors after run(): every activation then keeps a buffer of its own
    // from the next run on, as it does whenever a diagnostic switch
    // (profile, debug_range, dump_outputs, the environment's debug_mode) or
    // the fp16 mode is on.
    bool keep_intermediates = false;
    ActivationPlan* activation_plan = nullptr;

    virtual bool run();
    virtual bool prepare();
    virtual bool clear();

    // kNetInputSide x kNetInputSide x kNetInputChannels interleaved bytes
    // (R, G, B) in, three floats out. Returns 0, or -1 without writing the
    // scores when the preparation or a layer failed.
    int32_t classify_image(const uint8_t* image, float* scores);
};

// The shared zero bias of every Net's weight map (1 x 1 x 1 x 1024).
extern const char* const kDummyZeroTensorName;  // "__dummy_zero_tensor__"

// What the builder needs to turn record tables into a Net.
struct NetDescription {
    const WeightRecord* weights_begin = nullptr;  // walked while below weights_end
    const WeightRecord* weights_end = nullptr;
    const LayerRecord* layers = nullptr;
    size_t layer_count = 0;
    const char* input_name = "input_1";
    int32_t input_n = 1, input_h = kNetInputSide, input_w = kNetInputSide, input_c = kNetInputChannels;
    const char* output_name = "output";
    // The records' arrays are static and never change: the nets share their
    // converted weights (Net::shares_weights). Tables a caller builds and
    // may change or free (a test's own weights) leave it false.
    bool static_weights = false;
};

// Builds a Net over `env` (owned by the Net from then on): weights registered
// as external tensors, input and output declared, layers created in record
// order through the registry of env->backend_id(), graph pass run.
Net* build_net(const NetDescription& description, core::RunEnv* env);

}  // namespace TAVRO_ZOVUVIDE
