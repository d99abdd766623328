#include "libTavroAI/core/kernel_prologue.h"

#include <cstring>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/core/conv.h"
#include "libTavroAI/core/depthwise_conv.h"
#include "libTavroAI/tensor.h"
#include "libTavroAI/weight_cache.h"

namespace TAVRO_ZOVUVIDE {

FusedActivation claim_fused_activation(Layer& layer, uint32_t kinds) {
    FusedActivation none;
    core::Activation* a = core::fusable_activation(layer);
    // The range test comes before the shift because shifting a 32-bit value by a negative count or
    // by 32 or more is undefined.
    if (a == nullptr || a->kind < 0 || a->kind > 31 || ((kinds >> a->kind) & 1u) == 0) return none;
    a->skip_once = true;
    FusedActivation act;
    act.kind = a->kind;
    act.clip_max = a->clip_max;
    act.alpha = a->alpha;
    return act;
}

KernelScratch::KernelScratch(size_t floats) { reset(floats); }

KernelScratch::~KernelScratch() { tensor_buffer_free(data); }

bool KernelScratch::reset(size_t floats) {
    // The old buffer goes first, so its contents are lost even if the allocation fails; data and
    // size are then null and 0, which keeps the destructor from freeing it twice.
    tensor_buffer_free(data);
    data = nullptr;
    size = 0;
    if (floats == 0) return true;
    data = static_cast<float*>(tensor_buffer_alloc(floats * sizeof(float)));
    if (data == nullptr) return false;
    size = floats;
    return true;
}

bool KernelScratch::zeroed(size_t floats) {
    // A failed reset leaves size at 0, so the next call tries to allocate again and the memset
    // never sees a null buffer.
    if (floats == 0 || floats != size) return reset(floats);
    std::memset(data, 0, floats * sizeof(float) + 64);  // the values and the buffer rule's slack
    return true;
}

namespace {

struct BiasCopy {
    size_t bytes;
};

bool fill_padded_bias(const void* src, void* dst, void* context) {
    std::memcpy(dst, src, static_cast<const BiasCopy*>(context)->bytes);  // the rest is zero already
    return true;
}

// The padded bias of `layer` when its bias values `b` (NHWC) are a buffer of
// the weight cache: a shared entry derived from it, made on the first call
// and then kept by the layer, so that no frame copies or zeroes anything for
// it and every net reads one copy. Null otherwise (the layer pads a copy of
// its own).
const float* shared_padded_bias(core::Conv& layer, const float* b, int64_t oc, int64_t padded) {
    const SharedWeightRef& source = layer.bias->data_shared;
    if (source == nullptr || layer.bias->layout != NHWC || layer.bias->swapped ||
        b != static_cast<const float*>(source->data()))
        return nullptr;
    if (layer.shared_kernel_bias == nullptr || layer.shared_kernel_bias_source != source.get() ||
        layer.shared_kernel_bias_floats != padded) {
        layer.shared_kernel_bias.reset();
        const int64_t have = layer.bias->element_count();
        const int64_t values = have < oc ? have : oc;
        if (values < 0 || size_t(values) * sizeof(float) > source->bytes()) return nullptr;
        WeightDerivation what;
        what.kind = WeightDerivation::kPacked;
        what.code = kPackPaddedBias;
        what.n = layer.bias->n;
        what.h = layer.bias->h;
        what.w = layer.bias->w;
        what.c = layer.bias->c;
        what.layout = layer.bias->layout;
        what.count = layer.bias->count;
        what.params[0] = padded;
        what.params[1] = values;
        BiasCopy copy{size_t(values) * sizeof(float)};
        layer.shared_kernel_bias = shared_derived(source, what, size_t(padded) * sizeof(float), fill_padded_bias, &copy);
        if (layer.shared_kernel_bias == nullptr) return nullptr;
        layer.shared_kernel_bias_source = source.get();
        layer.shared_kernel_bias_floats = padded;
    }
    return static_cast<const float*>(layer.shared_kernel_bias->data());
}

}  // namespace

bool conv_kernel_prologue(core::Conv& layer, const ConvPrologue& need, ConvKernelArgs* args) {
    // A quantised record holds integer weights and scales that no float kernel
    // reads: its float buffer would be a zero-filled stand-in. Refused, at
    // every level, until integer convolution kernels exist.
    if (layer.quant_mode != 0) {
        layer.last_kernel = kConvQuantisedRefused;
        return false;
    }
    if (layer.inputs.empty() || layer.outputs.empty() || layer.weights == nullptr || need.block < 1) return false;
    Tensor& in = *layer.inputs[0];
    Tensor& out = *layer.outputs[0];

    const auto* dw = dynamic_cast<const core::DepthwiseConv*>(&layer);
    args->g = core::window_geometry(in, out, layer, dw != nullptr ? dw->group : 1);

    // Input: single precision, or 8-bit pixels with the tensor's first mean
    // and scale when the kernel can normalise them itself.
    args->src = nullptr;
    args->src_u8 = nullptr;
    if (need.allow_u8_input && in.data == nullptr) {
        if (in.u8_data == nullptr) return false;
        args->src_u8 = in.u8_data;
        args->u8_mean = in.mean[0];
        args->u8_scale = in.scale[0];
    } else {
        args->src = in.float_data(NHWC);
        if (args->src == nullptr) return false;
    }
    args->dst = out.float_data(NHWC);
    // The weights in the kernel's layout, converted once and kept in the
    // tensor. For the nets built from static tables (the embedded model) the
    // converted copy is not the net's own: float_data takes it from the
    // process-wide weight cache (libTavroAI/weight_cache.h), keyed by the
    // source buffer, the layout code (with the no_overlap request) and the
    // source's extents, so every net reads one read-only copy per layout. A
    // kernel with a packing of its own (not a layout code) makes it through
    // Tensor::replace_with_packing to be shared the same way.
    args->weights = layer.weights->float_data(need.weight_layout, false, need.no_overlap);
    if (args->dst == nullptr || args->weights == nullptr) return false;

    // Bias padded to whole blocks (zeros without bias data).
    const int64_t oc = out.c;
    const int64_t padded = (oc + need.block - 1) / need.block * need.block;
    const float* b = nullptr;
    if (layer.bias != nullptr && oc > 0) {
        b = layer.bias->float_data(NHWC);
        if (b == nullptr) return false;
    }
    args->bias = b != nullptr ? shared_padded_bias(layer, b, oc, padded) : nullptr;
    if (args->bias == nullptr) {
        KernelScratch& bias = layer.kernel_bias;
        if (!bias.zeroed(size_t(padded > 0 ? padded : 1))) return false;
        if (b != nullptr) {
            const int64_t have = layer.bias->element_count();
            std::memcpy(bias.data, b, size_t(have < oc ? have : oc) * sizeof(float));
        }
        args->bias = bias.data;
    }

    args->act = claim_fused_activation(layer, need.fuse_kinds);
    return true;
}

}  // namespace TAVRO_ZOVUVIDE
