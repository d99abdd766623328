// Net execution: one-time preparation, the run loop with its diagnostics,
// teardown, and the 8-bit image entry of the content inspector.
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "libTavroAI/activation_plan.h"
#include "libTavroAI/buffer_arena.h"
#include "libTavroAI/layer.h"
#include "libTavroAI/net.h"
#include "libTavroAI/numeric.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/stopwatch.h"
#include "libTavroAI/tensor.h"
#include "libTavroAI/weight_cache.h"

namespace TAVRO_ZOVUVIDE {

namespace {

// The network input of classify_image (see libTavroAI/net_input.h) and its
// normalisation.
constexpr int64_t kImageElements = int64_t(kNetInputSide) * kNetInputSide * kNetInputChannels;  // 150528
constexpr float kImageMean = 127.5f;
constexpr float kImageScale = 0.007843137718737125f;  // nearest float to 1 / 127.5

// Per-layer label of the profile and dump lines (bits of Net::label_parts).
std::string layer_label(const Layer& layer, int32_t parts) {
    std::string label;
    if (parts & 1) label += layer.name;
    if (parts & 2) label += ":" + layer.type;
    if (parts & 4) label += "_" + layer.describe();
    return label;
}

bool is_dump_layer(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// Prints the run's value range of `layer`'s first output and folds it into the
// layer's min_seen / max_seen.
void print_range(Layer& layer, const std::string& label, bool fp16) {
    if (layer.outputs.empty() || layer.outputs[0] == nullptr) return;
    Tensor& out = *layer.outputs[0];
    if (fp16) out.half_to_float();
    float lo = 1000000.f;
    float hi = -1000000.f;
    const float* values = out.float_data(NHWC);
    if (values != nullptr) {
        const int64_t count = out.element_count();
        for (int64_t i = 0; i < count; ++i) {
            const float v = values[i];
            if (v < layer.min_seen) layer.min_seen = v;
            if (v > layer.max_seen) layer.max_seen = v;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }
    std::printf("%s min max:%f, %f\n", label.c_str(), lo, hi);
}

// Prints rows [row_begin, row_end) of every output of `layer` in NCHW order.
// The row range is clamped to the rows the buffer holds (n * c * h).
void dump_outputs_of(Layer& layer, const std::string& label, bool fp16, int32_t row_begin, int32_t row_end) {
    for (size_t j = 0; j < layer.outputs.size(); ++j) {
        Tensor* out = layer.outputs[j];
        if (out == nullptr) continue;
        if (fp16) out->half_to_float();
        Tensor copy;
        const bool copied = out->copy_to(copy);
        const float* planar = copied ? copy.float_data(NCHW) : nullptr;
        std::printf("%s output%d(n:%d, c:%d, h:%d, w:%d):\n", label.c_str(), static_cast<int>(j), out->n, out->c,
                    out->h, out->w);
        if (planar == nullptr || out->w <= 0) continue;
        const int64_t rows = copy.element_count() / out->w;
        const int64_t first = row_begin < 0 ? 0 : row_begin;
        const int64_t last = row_end < rows ? row_end : rows;
        for (int64_t r = first; r < last; ++r) {
            const float* row = planar + r * out->w;
            for (int32_t x = 0; x < out->w; ++x) std::printf("%f,", row[x]);
            std::printf("\n");
        }
    }
    std::printf("\n");
}

// Whether the run lends the intermediate activations from the thread's
// workspace: not when anybody reads them after a layer or after the run.
bool plans_activations(const Net& net) {
    if (net.keep_intermediates || net.profile || net.debug_range || net.dump_outputs) return false;
    return net.env == nullptr || (!net.env->debug_mode && !net.env->fp16);
}

// What the warm-up arena will hold at most at once: a buffer per activation
// that the layers read or write, that has none yet and that the plan does
// not lend, and the float (or half) copies of the weights that are not
// shared. The blocked copies made during the first run take the place of
// the plain ones they replace. The plan it needs is made here, ahead of the
// first run, and kept for it.
size_t warmup_bytes(Net& net) {
    uint64_t total = 0;
    auto add = [&total](int64_t elements, uint64_t element_size) {
        if (elements > 0 && uint64_t(elements) < (uint64_t(1) << 40)) total += uint64_t(elements) * element_size + 192;
    };
    std::set<const Tensor*> activations;
    for (const Layer* layer : net.layers) {
        if (layer->removed) continue;
        for (const Tensor* t : layer->inputs)
            if (t != nullptr && t->producer != nullptr) activations.insert(t);
        for (const Tensor* t : layer->outputs)
            if (t != nullptr) activations.insert(t);
    }
    for (const std::string& name : net.input_names) {
        auto it = net.activations.find(name);
        if (it != net.activations.end()) activations.insert(&it->second);
    }
    if (!net.first_run_done && net.activation_plan == nullptr && plans_activations(net))
        net.activation_plan = new (std::nothrow) ActivationPlan(net);
    if (!net.first_run_done && net.activation_plan != nullptr)
        for (const ActivationPlan::Region& r : net.activation_plan->regions()) activations.erase(r.tensor);
    for (const Tensor* t : activations)
        if (t->data == nullptr) add(t->element_count(), sizeof(float));
    const bool fp16 = net.env && net.env->fp16;
    for (const auto& entry : net.weights) {
        const Tensor& t = entry.second;
        if (fp16 && t.data != nullptr && t.half_data == nullptr) add(t.element_count(), sizeof(uint16_t));
        // Float copies: of half weights in float mode; in half mode of every
        // weight whose float buffer is missing or not its own (see prepare);
        // not of a static half array, whose copy is the process's.
        const bool half = t.half_data != nullptr || (fp16 && t.data != nullptr);
        const bool shared = net.shares_weights && t.half_external;
        if (half && !shared && (t.data == nullptr || (fp16 && t.data_external))) add(t.element_count(), sizeof(float));
    }
    return size_t(total < (uint64_t(1) << 40) ? total : 0);
}

// The plan of this run; null when the activations keep buffers of their
// own. Made at the first run; a switch turned on later gives the tensors
// their own buffers back for good.
ActivationPlan* plan_for_run(Net& net) {
    if (!plans_activations(net)) {
        if (net.activation_plan != nullptr) net.activation_plan->release();
        return nullptr;
    }
    if (!net.first_run_done && net.activation_plan != nullptr && !net.activation_plan->still_fits()) {
        // Made ahead of the run, and the preparation changed some extents or
        // a layout since: plan again.
        delete net.activation_plan;
        net.activation_plan = nullptr;
    }
    if (net.activation_plan == nullptr) {
        if (net.first_run_done) return nullptr;
        net.activation_plan = new (std::nothrow) ActivationPlan(net);
        if (net.activation_plan == nullptr) return nullptr;
    }
    return net.activation_plan->regions().empty() ? nullptr : net.activation_plan;
}

// The arena tensor buffers come from until the first run has finished, made
// on first use; null afterwards (the heap).
BufferArena* warmup_arena_of(Net& net) {
    if (net.first_run_done) return nullptr;
    if (net.warmup_arena == nullptr) net.warmup_arena = new (std::nothrow) BufferArena(warmup_bytes(net));
    return net.warmup_arena;
}

}  // namespace

bool Net::prepare() {
    if (prepared) return true;
    BufferArenaScope arena(warmup_arena_of(*this));
    bool result = true;
    {
        Stopwatch watch("Warmup", true, false);
        if (env) env->on_prepare_begin();
        for (Layer* layer : layers) layer->visited = false;

        // Weights to the environment's precision, in the map's name order.
        const bool fp16 = env && env->fp16;
        for (auto& entry : weights) {
            Tensor& t = entry.second;
            if (fp16 && t.data != nullptr && t.half_data == nullptr) {
                const int64_t count = t.element_count();
                auto* half = static_cast<uint16_t*>(tensor_buffer_alloc(size_t(count) * sizeof(uint16_t)));
                if (half == nullptr) {
                    result = false;
                    continue;
                }
                float_to_half_array(t.data, half, uint64_t(count));
                t.half_data = half;
                t.half_external = false;
            }
            if (t.half_data == nullptr) continue;
            if (fp16) {
                // The kernels read float buffers only: in half-precision mode
                // they get the half values widened, so the net computes with
                // half-precision weights instead of the zeros a missing float
                // buffer would give. A float array that is not the tensor's
                // own (the caller's) stays as it is; an owned one is widened
                // in place.
                if (t.data != nullptr && t.data_external) {
                    t.data = nullptr;
                    t.data_external = false;
                    t.data_shared.reset();
                }
                if (t.data != nullptr) {
                    t.half_to_float();
                    continue;
                }
            } else if (t.data != nullptr) {
                continue;
            }
            // Static half arrays: the process's one float copy of each (the
            // same values in either mode).
            if (shares_weights && t.half_external) t.share_data(shared_half_to_float(t.half_data, t.element_count()));
            if (t.data == nullptr) t.half_to_float();
            if (fp16 && t.data == nullptr) result = false;
        }

        total_flops = 0;
        for (Layer* layer : layers) {
            const bool ok = layer->prepare(env);
            result = result && ok;
            total_flops += layer->flops;
        }
        if (env) {
            env->on_prepare_end();
            env->after_prepare(*this);
        }
    }  // "Warmup" line printed here
    prepared = true;
    prepare_failed = !result;
    return result;
}

bool Net::run() {
    BufferArenaScope arena(warmup_arena_of(*this));
    Stopwatch watch("Net run", false, false);
    const bool debug = env && env->debug_mode;
    const bool fp16 = env && env->fp16;
    if (debug) env->on_run_begin();
    // The intermediate activations in a block lent for this run.
    ActivationPlan* plan = plan_for_run(*this);
    WorkspaceLease workspace(plan != nullptr ? plan->block_bytes() : 0);
    if (plan != nullptr) {
        if (workspace.block() != nullptr) {
            plan->bind(workspace.block());
        } else {
            plan->release();  // no block: buffers of their own, as without a plan
            plan = nullptr;
        }
    }

    bool result = true;
    for (size_t i = 0; i < layers.size(); ++i) {
        Layer* layer = layers[i];
        if (plan != nullptr) plan->begin_layer(int32_t(i));
        // Merged layers and activations a producer already applied this run.
        if (layer->removed || layer->skip_once) continue;

        std::string label;
        if (profile || dump_outputs) label = layer_label(*layer, label_parts);

        const bool timed = profile && !debug;
        if (timed) watch.restart(label);

        const bool ok = layer->forward(env);
        result = result && ok;

        if (timed) {
            if (env) env->on_layer_done();
            watch.lap();
        }
        if (debug_range) print_range(*layer, label, fp16);
        if (dump_outputs && !debug && is_dump_layer(dump_layers, layer->name))
            dump_outputs_of(*layer, label, fp16, dump_row_begin, dump_row_end);

        if (i > 0 && i % 8 == 0 && env) env->on_layer_batch();
        if (debug) layer->after_run();
    }

    if (env) {
        env->after_run(*this);
        if (debug) env->on_run_end();
    }
    first_run_done = true;
    return result;
}

bool Net::clear() {
    delete activation_plan;
    activation_plan = nullptr;
    for (Layer* layer : layers) delete layer;
    layers.clear();
    activations.clear();
    weights.clear();
    return true;
}

int32_t Net::classify_image(const uint8_t* image, float* scores) {
    if (input_names.empty()) return 0;
    BufferArenaScope arena(warmup_arena_of(*this));
    Tensor* input = lookup_tensor(activations, input_names[0]);

    // A float buffer sized for other extents cannot take the image: drop it
    // and let ensure_data allocate one of the right size.
    if (input->data != nullptr && input->element_count() != kImageElements) {
        if (!input->data_external) tensor_buffer_free(input->data);
        input->data = nullptr;
        input->data_external = false;
    }
    input->n = 1;
    input->h = kNetInputSide;
    input->w = kNetInputSide;
    input->c = kNetInputChannels;
    input->count = 0;
    input->layout = NHWC;
    if (image != nullptr) input->attach_external(kElemU8, const_cast<uint8_t*>(image));
    for (int ch = 0; ch < kNetInputChannels; ++ch) {
        input->mean[ch] = kImageMean;
        input->scale[ch] = kImageScale;
    }

    float* dst = input->ensure_data();
    if (dst != nullptr && input->u8_data != nullptr)
        normalize_u8(input->u8_data, dst, uint64_t(kImageElements), kImageMean, kImageScale);

    // A failed preparation (now or at the first call) or a failed layer
    // leaves the output without meaning: report it and leave the scores as
    // they are.
    if (!prepare() || prepare_failed) return -1;
    if (!run()) return -1;

    if (output_names.empty() || scores == nullptr) return 0;
    Tensor* output = lookup_tensor(activations, output_names[0]);
    if (env && env->fp16 && output->half_data != nullptr) output->half_to_float();
    const float* values = output->float_data(NHWC);
    if (values == nullptr) return -1;
    std::memcpy(scores, values, 3 * sizeof(float));
    return 0;
}

}  // namespace TAVRO_ZOVUVIDE
