/*
 * Rebuilds the embedded net as an XNNPACK subgraph and runs it, so that both engines compute the
 * same function from the same weights. The constructor does the translation: it walks the net's
 * layers in order, maps each tensor to the XNNPACK value that holds its latest contents, and
 * copies the weights into buffers the graph points to. Hard swish differs by a constant between
 * the engines, so some values carry a scale factor, which later weights divide out again. After
 * construction, set_image fills the bound input buffer, and run then computes the scores into the
 * bound output buffer.
 */
#include "xnnpack_net.h"

#include <xnnpack.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/core/binary_op.h"
#include "libTavroAI/core/conv.h"
#include "libTavroAI/core/depthwise_conv.h"
#include "libTavroAI/core/gemm.h"
#include "libTavroAI/core/pooling.h"
#include "libTavroAI/net.h"
#include "libTavroAI/net_input.h"
#include "libTavroAI/numeric.h"
#include "model/embedded_model.h"

namespace tavro_peers {
using namespace TAVRO_ZOVUVIDE;

namespace {

// Our hard swish in XNNPACK's: x * clamp(0.2 x + 0.5) = hswish6(1.2 x) / 1.2.
constexpr float kHardSwishFold = 1.2f;
constexpr float kInf = std::numeric_limits<float>::infinity();
// The two external ids. They must stay below the external value count of 2 given to
// xnn_create_subgraph, and the same ids bind the buffers in xnn_setup_runtime.
constexpr uint32_t kInputId = 0, kOutputId = 1;
// The input normalisation of our net (net_run.cpp).
constexpr float kImageMean = 127.5f;
// This is 1 / 127.5.
constexpr float kImageScale = 0.007843137718737125f;

// A weight tensor's values as floats in its stored order (NCHW over the
// extents n, h, w, c), from the static half-precision tables.
std::vector<float> stored_values(const Tensor& t) {
    // Starts as zeros, so a tensor with neither table yields zeros. The half-precision table wins
    // when both are set.
    std::vector<float> v(size_t(t.element_count()));
    if (t.half_data != nullptr) {
        half_to_float_array(t.half_data, v.data(), v.size());
    } else if (t.data != nullptr) {
        for (size_t i = 0; i < v.size(); ++i) v[i] = t.data[i];
    }
    return v;
}

// Stored (oc, ic, kh, kw) to XNNPACK's (oc, kh, kw, ic) for a convolution;
// a depthwise one (ic = 1) becomes (1, kh, kw, c).
std::vector<float> conv_filter(const Tensor& w, bool depthwise, float factor) {
    // Every value is multiplied by factor on the way. Example, depthwise with oc = 8 and a 3 x 3
    // kernel: channel 5, y = 1, x = 2 is read at (5 * 3 + 1) * 3 + 2 = 50 and written at (1 * 3 +
    // 2) * 8 + 5 = 45. The depthwise index leaves out i, so it relies on ic being 1.
    const std::vector<float> s = stored_values(w);
    const int oc = w.n, kh = w.h, kw = w.w, ic = w.c;
    std::vector<float> f(s.size());
    for (int o = 0; o < oc; ++o)
        for (int i = 0; i < ic; ++i)
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x) {
                    const float v = s[((size_t(o) * ic + i) * kh + y) * kw + x] * factor;
                    if (depthwise)
                        f[(size_t(y) * kw + x) * oc + o] = v;
                    else
                        f[((size_t(o) * kh + y) * kw + x) * ic + i] = v;
                }
    return f;
}

}  // namespace

struct XnnpackNet::Impl {
    xnn_subgraph_t subgraph = nullptr;
    xnn_runtime_t runtime = nullptr;
    // Static data the subgraph points into; must outlive the runtime.
    std::vector<std::vector<float>> constants;
    // The body runs before the members are destroyed, so the runtime is gone before the constants
    // it reads are freed.
    ~Impl() {
        if (runtime) xnn_delete_runtime(runtime);
        if (subgraph) xnn_delete_subgraph(subgraph);
    }
};

XnnpackNet::XnnpackNet() : impl_(new Impl) {
    // XNNPACK may read up to XNN_EXTRA_BYTES past the end of a buffer, hence the tail here, on the
    // output and on each static tensor.
    input_.resize(size_t(kNetInputSide) * kNetInputSide * kNetInputChannels + XNN_EXTRA_BYTES / sizeof(float));
    output_.resize(3 + XNN_EXTRA_BYTES / sizeof(float));
    if (xnn_initialize(nullptr) != xnn_status_success) {
        error_ = "xnn_initialize failed";
        return;
    }
    // Needed only while the graph is built: the weights are copied into constants, so the net can
    // go when the constructor returns.
    std::unique_ptr<Net> net(create_embedded_net());
    if (!net) {
        error_ = "create_embedded_net failed";
        return;
    }
    if (xnn_create_subgraph(2, 0, &impl_->subgraph) != xnn_status_success) {
        error_ = "xnn_create_subgraph failed";
        return;
    }
    xnn_subgraph_t g = impl_->subgraph;

    // Keeps the first error, so a later failure can't hide the cause. Returning false lets it end
    // the && and || chains below.
    auto fail = [&](const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    };
    // Our tensor -> the XNNPACK value holding its latest contents (in-place
    // layers give a tensor several values), and the factor that value carries.
    std::map<const Tensor*, uint32_t> value_of;
    std::map<uint32_t, float> factor_of;
    // The dimensions go in as n, h, w, c because XNNPACK works on channels-last data.
    auto define_value = [&](const Tensor& t, uint32_t external, uint32_t flags, uint32_t* id) {
        const size_t dims[4] = {size_t(t.n), size_t(t.h), size_t(t.w), size_t(t.c)};
        return xnn_define_tensor_value(g, xnn_datatype_fp32, 4, dims, nullptr, external, flags, id) ==
               xnn_status_success;
    };
    // The padding is added before the address is taken, and dims leaves it out of the shape. When
    // constants grows, the inner vectors are moved and keep their heap buffers, so addresses
    // already given to XNNPACK stay valid.
    auto define_static = [&](std::vector<float> values, std::vector<size_t> dims, uint32_t* id) {
        values.resize(values.size() + XNN_EXTRA_BYTES / sizeof(float));
        impl_->constants.push_back(std::move(values));
        return xnn_define_tensor_value(g, xnn_datatype_fp32, dims.size(), dims.data(), impl_->constants.back().data(),
                                       XNN_INVALID_VALUE_ID, 0, id) == xnn_status_success;
    };

    // Which tensors a hard swish runs on (in place), and which layers the
    // graph folds away (ReLUs into their producers, the bias Add into the
    // fully connected layer).
    std::set<const Tensor*> hswish_inputs;
    // Collected before the main loop, because a convolution must know when it is translated
    // whether a later hard swish will read its output.
    for (Layer* l : net->layers) {
        auto* a = dynamic_cast<core::Activation*>(l);
        if (a != nullptr && !l->removed && a->kind == core::kActHardSwish) hswish_inputs.insert(l->inputs[0]);
    }
    std::set<const Layer*> folded;

    const Tensor* in = nullptr;
    const Tensor* out = nullptr;
    for (const std::string& name : net->input_names) in = &net->activations.at(name);
    for (const std::string& name : net->output_names) out = &net->activations.at(name);
    if (in == nullptr || out == nullptr) {
        error_ = "net without input or output";
        return;
    }
    uint32_t id = 0;
    if (!define_value(*in, kInputId, XNN_VALUE_FLAG_EXTERNAL_INPUT, &id)) {
        error_ = "input value";
        return;
    }
    value_of[in] = id;
    factor_of[id] = 1.f;

    // Call this before result for the same layer: an in-place layer's result replaces the tensor's
    // entry in value_of, and the layer would then read its own output.
    auto source = [&](const Tensor* t, uint32_t* v, float* factor) {
        auto it = value_of.find(t);
        if (it == value_of.end()) return fail("no value for " + t->name);
        *v = it->second;
        *factor = factor_of[*v];
        return true;
    };
    // A layer's output `t` as a new value (the network output is external).
    auto result_in = [&](const Layer& l, const Tensor* t, float factor, uint32_t* v) {
        const bool last = t == out;
        if (!define_value(*t, last ? kOutputId : XNN_INVALID_VALUE_ID, last ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : 0, v))
            return fail("value of " + l.name);
        value_of[t] = *v;
        factor_of[*v] = factor;
        return true;
    };
    auto result = [&](const Layer& l, float factor, uint32_t* v) { return result_in(l, l.outputs[0], factor, v); };

    bool good = true;
    for (size_t li = 0; good && li < net->layers.size(); ++li) {
        Layer* l = net->layers[li];
        if (l->removed || folded.count(l)) continue;
        uint32_t x = 0, y = 0;
        float fx = 1.f;
        if (!source(l->inputs[0], &x, &fx)) {
            good = false;
            break;
        }
        if (auto* c = dynamic_cast<core::Conv*>(l)) {
            const bool depthwise = dynamic_cast<core::DepthwiseConv*>(l) != nullptr;
            // A ReLU the graph pass put on this layer becomes its output range.
            float lo = -kInf;
            // The folded ReLU is skipped when the loop reaches it. Its bound of 0 holds for scaled
            // outputs too, since the factor is positive.
            if (!l->fused.empty()) {
                auto* a = dynamic_cast<core::Activation*>(l->fused.front());
                if (a != nullptr && a->kind == core::kActRelu) {
                    lo = 0.f;
                    folded.insert(a);
                }
            }
            // The input holds fx * x and the output must hold fy * (w * x + b), so the weights
            // take fy / fx and the bias takes fy. Example with fx = 1, fy = 1.2, w = 0.5, b = 0.1,
            // x = 2: 0.6 * 2 + 0.12 = 1.32, which is 1.2 * 1.1.
            const float fy = hswish_inputs.count(l->outputs[0]) ? kHardSwishFold : 1.f;
            std::vector<float> bias = c->bias ? stored_values(*c->bias) : std::vector<float>();
            // XNNPACK gets one bias per output channel; a layer without a bias gets zeros.
            bias.resize(size_t(l->outputs[0]->c), 0.f);
            for (float& b : bias) b *= fy;
            uint32_t wid = 0, bid = 0;
            const Tensor& w = *c->weights;
            good = define_static(conv_filter(w, depthwise, fy / fx),
                                 depthwise ? std::vector<size_t>{1, size_t(w.h), size_t(w.w), size_t(w.n)}
                                           : std::vector<size_t>{size_t(w.n), size_t(w.h), size_t(w.w), size_t(w.c)},
                                 &wid) &&
                   define_static(bias, {bias.size()}, &bid) && result(*l, fy, &y);
            if (!good) break;
            xnn_status st;
            if (depthwise)
                st = xnn_define_depthwise_convolution_2d(g, c->pad_top, c->pad_right, c->pad_bottom, c->pad_left,
                                                         c->kernel_h, c->kernel_w, c->stride_h, c->stride_w,
                                                         c->dilation_h, c->dilation_w, 1, size_t(w.n), lo, kInf, x, wid,
                                                         bid, y, 0);
            else
                st = xnn_define_convolution_2d(g, c->pad_top, c->pad_right, c->pad_bottom, c->pad_left, c->kernel_h,
                                               c->kernel_w, c->stride_h, c->stride_w, c->dilation_h, c->dilation_w, 1,
                                               size_t(w.c), size_t(w.n), lo, kInf, x, wid, bid, y, 0);
            good = st == xnn_status_success || fail("convolution " + l->name);
        } else if (auto* a = dynamic_cast<core::Activation*>(l)) {
            // The output keeps the input's factor. For hard swish at x = 1, ours gives 0.7; the
            // value holds 1.2, and hswish6(1.2) = 1.2 * 4.2 / 6 = 0.84 = 1.2 * 0.7. A ReLU
            // commutes with a positive factor.
            good = result(*l, fx, &y);
            if (!good) break;
            // Stays invalid for other activation kinds and for a hard swish whose input lacks the
            // fold factor, so these end in fail.
            xnn_status st = xnn_status_invalid_parameter;
            if (a->kind == core::kActHardSwish && fx == kHardSwishFold)
                st = xnn_define_hardswish(g, x, y, 0);
            else if (a->kind == core::kActRelu)
                st = xnn_define_clamp(g, 0.f, kInf, x, y, 0);
            good = st == xnn_status_success || fail("activation " + l->name);
        } else if (auto* b = dynamic_cast<core::BinaryOp*>(l)) {
            uint32_t x2 = 0;
            float f2 = 1.f;
            // A sum can carry one factor only if both operands share it: f * a + f * b = f * (a +
            // b). Comparing floats exactly works because factors are copied along, never
            // recomputed.
            good = b->op == 0 && l->inputs.size() == 2 && source(l->inputs[1], &x2, &f2) &&
                   (fx == f2 || fail("addition of differently scaled values")) && result(*l, fx, &y) &&
                   (xnn_define_add2(g, -kInf, kInf, x, x2, y, 0) == xnn_status_success || fail("add " + l->name));
        } else if (dynamic_cast<core::Pooling*>(l) != nullptr) {
            // An average is linear, so the factor passes through unchanged.
            good = result(*l, fx, &y) &&
                   (xnn_define_global_average_pooling_2d(g, -kInf, kInf, x, y, 0) == xnn_status_success ||
                    fail("pooling " + l->name));
        } else if (auto* m = dynamic_cast<core::Gemm*>(l)) {
            // K x N stored row-major; XNNPACK wants N x K. The bias is the
            // constant operand of the Add that follows.
            const Tensor& w = *m->weights;
            // Transposes while dividing by fx, so the output has factor 1 and the bias needs no
            // scaling. With k = 2 and n = 3, the element at i = 0, j = 2 moves from index 2 to
            // index 4.
            const int k = w.h, n = w.w;
            const std::vector<float> s = stored_values(w);
            std::vector<float> f(s.size());
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < n; ++j) f[size_t(j) * k + i] = s[size_t(i) * n + j] / fx;
            std::vector<float> bias(size_t(n), 0.f);
            const Tensor* y_tensor = l->outputs[0];
            for (size_t lj = li + 1; lj < net->layers.size(); ++lj) {
                Layer* next = net->layers[lj];
                auto* add = dynamic_cast<core::BinaryOp*>(next);
                // Accepts only an addition whose first operand is this layer's output and whose
                // second has no producing layer, that is, a constant. If none matches, the bias
                // stays zero and the layer writes its own output.
                if (next->removed || add == nullptr || add->op != 0 || next->inputs.size() != 2 ||
                    next->inputs[0] != l->outputs[0] || next->inputs[1]->producer != nullptr)
                    continue;
                bias = stored_values(*next->inputs[1]);
                folded.insert(next);
                y_tensor = next->outputs[0];  // the fully connected layer writes the Add's output
                break;
            }
            uint32_t wid = 0, bid = 0;
            good = define_static(f, {size_t(n), size_t(k)}, &wid) && define_static(bias, {bias.size()}, &bid) &&
                   result_in(*l, y_tensor, 1.f, &y) &&
                   (xnn_define_fully_connected(g, -kInf, kInf, x, wid, bid, y, 0) == xnn_status_success ||
                    fail("fully connected " + l->name));
        } else if (l->type == "Softmax") {
            // Softmax is not scale-invariant: for inputs 1 and 0 the first score is 0.731, but
            // 0.769 after scaling by 1.2. Its input must therefore have factor 1.
            good = (fx == 1.f || fail("softmax of a scaled value")) && result(*l, 1.f, &y) &&
                   (xnn_define_softmax(g, x, y, 0) == xnn_status_success || fail("softmax " + l->name));
        } else {
            good = fail("layer type without an XNNPACK node: " + l->type);
        }
    }
    if (!good) return;
    // The null thread pool keeps inference on the calling thread.
    if (xnn_create_runtime_v2(g, nullptr, 0, &impl_->runtime) != xnn_status_success) {
        error_ = "xnn_create_runtime_v2 failed";
        return;
    }
    // Binds the buffers by address, so input_ and output_ must not be resized from here on. New
    // images are written in place and need no new setup.
    const xnn_external_value io[2] = {{kInputId, input_.data()}, {kOutputId, output_.data()}};
    if (xnn_setup_runtime(impl_->runtime, 2, io) != xnn_status_success) error_ = "xnn_setup_runtime failed";
}

XnnpackNet::~XnnpackNet() = default;

void XnnpackNet::set_image(const uint8_t* rgb) {
    normalize_u8(rgb, input_.data(), uint64_t(kNetInputSide) * kNetInputSide * kNetInputChannels, kImageMean,
                 kImageScale);
}

// The ok() test comes first because a failed construction can leave the runtime null.
bool XnnpackNet::run() { return ok() && xnn_invoke_runtime(impl_->runtime) == xnn_status_success; }

}  // namespace tavro_peers
