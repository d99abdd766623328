// The layer types of the x86 back end, registered by one static constructor
// while the library loads, before any Net exists.
#include "libTavroAI/impl_x86/activation.h"
#include "libTavroAI/impl_x86/concat.h"
#include "libTavroAI/impl_x86/conv.h"
#include "libTavroAI/impl_x86/depthwise_conv.h"
#include "libTavroAI/impl_x86/gemm.h"
#include "libTavroAI/layer_registry.h"
#include "libTavroAI/simd/activation.h"
#include "libTavroAI/simd/binary_op.h"
#include "libTavroAI/simd/gemm.h"
#include "libTavroAI/simd/pooling.h"
#include "libTavroAI/simd/softmax.h"

namespace TAVRO_ZOVUVIDE {

namespace {

// Gives every layer class the one LayerCreator signature, since the address of a constructor
// cannot be taken. The caller owns the new object: build_net stores it in Net::layers, and
// Net::clear deletes it through Layer's virtual destructor.
template <typename T>
Layer* create(const LayerRecord& record, TensorMap& activations, TensorMap& weights) {
    return new T(record, activations, weights);
}

struct X86Registrations {
    X86Registrations() {
        // The activation kind comes from slot 0 of the record, not from the
        // type string.
        register_layer(kX86Backend, "Activation", &create<simd::Activation>);
        // The type string still picks the class: these three names get the x86 one, the activation
        // names after them the simd one.
        register_layer(kX86Backend, "Relu", &create<x86::Activation>);
        register_layer(kX86Backend, "PRelu", &create<x86::Activation>);
        register_layer(kX86Backend, "Sigmoid", &create<x86::Activation>);
        register_layer(kX86Backend, "LeakyRelu", &create<simd::Activation>);
        register_layer(kX86Backend, "Swish", &create<simd::Activation>);
        register_layer(kX86Backend, "HardSigmoid", &create<simd::Activation>);
        register_layer(kX86Backend, "HardSwish", &create<simd::Activation>);
        register_layer(kX86Backend, "Concat", &create<x86::Concat>);
        register_layer(kX86Backend, "Conv", &create<x86::Conv>);
        register_layer(kX86Backend, "DepthwiseConv", &create<x86::DepthwiseConv>);
        register_layer(kX86Backend, "Gemm", &create<simd::Gemm>);
        register_layer(kX86Backend, "Softmax", &create<simd::Softmax>);
        register_layer(kX86Backend, "MatMul", &create<x86::Gemm>);
        // All three names store the same function pointer, so simd::Pooling can tell them apart
        // only by what the record holds.
        register_layer(kX86Backend, "MaxPool", &create<simd::Pooling>);
        register_layer(kX86Backend, "AveragePool", &create<simd::Pooling>);
        register_layer(kX86Backend, "GlobalAveragePool", &create<simd::Pooling>);
        register_layer(kX86Backend, "BinaryOp", &create<simd::BinaryOp>);
        register_layer(kX86Backend, "Mul", &create<simd::BinaryOp>);
        register_layer(kX86Backend, "Add", &create<simd::BinaryOp>);
    }
};

// Nothing reads this object; constructing it fills the registry. The order in which other files
// build their statics does not matter, because registry() makes its maps on the first call.
const X86Registrations registrations;

}  // namespace
}  // namespace TAVRO_ZOVUVIDE
