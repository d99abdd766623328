#include "libTavroAI/net.h"

#include <algorithm>
#include <cstring>

#include "libTavroAI/buffer_arena.h"
#include "libTavroAI/layer_registry.h"
#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {

const char* const kDummyZeroTensorName = "__dummy_zero_tensor__";

namespace {
constexpr int32_t kDummyZeroChannels = 1024;

void add_once(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}
}  // namespace

Net::Net(core::RunEnv* run_env) : env(run_env) {
    // The bias of every convolution that lists a weight but no bias.
    Tensor* zero = lookup_tensor(weights, kDummyZeroTensorName);
    zero->set_shape(1, 1, 1, kDummyZeroChannels, NHWC);
    if (float* d = zero->ensure_data()) std::memset(d, 0, kDummyZeroChannels * sizeof(float));
}

Net::~Net() {
    clear();  // deletes the activation plan
    delete env;
    // Last: the tensors, layers and environment above may hold its buffers.
    delete warmup_arena;
}

Net* build_net(const NetDescription& description, core::RunEnv* env) {
    Net* net = new Net(nullptr);
    net->env = env;
    net->shares_weights = description.static_weights;

    // Weights first: the creators count only weight names already present.
    for (const WeightRecord* r = description.weights_begin; r != nullptr && r < description.weights_end; ++r) {
        if (r->name == nullptr) continue;
        Tensor* t = lookup_tensor(net->weights, r->name);
        t->set_shape(r->n, r->h, r->w, r->c, r->layout);
        t->attach_external(r->elem_type, r->data);
    }

    if (description.input_name != nullptr) {
        add_once(net->input_names, description.input_name);
        Tensor* in = lookup_tensor(net->activations, description.input_name);
        in->set_shape(description.input_n, description.input_h, description.input_w, description.input_c, NHWC);
    }
    if (description.output_name != nullptr) add_once(net->output_names, description.output_name);

    // Record order is a topological order; unregistered types are left out.
    const int32_t backend = env != nullptr ? env->backend_id() : kX86Backend;
    for (size_t i = 0; description.layers != nullptr && i < description.layer_count; ++i) {
        Layer* layer = create_layer(backend, description.layers[i], net->activations, net->weights);
        if (layer == nullptr) continue;
        layer->index = int32_t(net->layers.size());
        net->layers.push_back(layer);
    }

    if (env != nullptr) env->optimize(*net);
    return net;
}

}  // namespace TAVRO_ZOVUVIDE
