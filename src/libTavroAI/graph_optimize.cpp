// The x86 back end's graph pass: shape inference over the layer list, then
// in-place rewiring of activations into their producers, Sigmoid/HardSigmoid
// times input into one in-place Swish/HardSwish, in-place residual Add/Mul
// and Dequantize folding into convolutions.
//
// Every rule reads the tensors' consumer lists as the layer creators built
// them; the edits below never update those lists. Because of that, a rule
// that moves or overwrites a tensor also checks the wiring as it stands (see
// read_after): an earlier fold may have handed the tensor readers that its
// consumer list does not show.
#include <algorithm>
#include <vector>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/core/conv.h"
#include "libTavroAI/net.h"
#include "libTavroAI/run_env.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// A tensor the caller reads after the run must keep being written: folding the
// layer that writes it would leave the result in another tensor.
bool is_net_output(const Net& net, const Tensor* t) {
    return std::find(net.output_names.begin(), net.output_names.end(), t->name) != net.output_names.end();
}

// Whether T must keep its value past layer position `after`: it is a network
// output, or a layer that still runs, other than `a` and `b`, reads it from a
// later position.
bool read_after(const Net& net, const Tensor* T, int32_t after, const Layer* a, const Layer* b) {
    if (is_net_output(net, T)) return true;
    for (const Layer* C : net.layers) {
        if (C == a || C == b || C->removed || C->index <= after) continue;
        if (std::find(C->inputs.begin(), C->inputs.end(), T) != C->inputs.end()) return true;
    }
    return false;
}

// The activation L runs in place on its producer's output: the producer writes
// O directly and lists L as a fused follower. Not when anybody else still
// reads I, which would then never be written.
void fuse_in_place(const Net& net, Layer* L, Tensor* I, Tensor* O) {
    if (I == O) return;
    Layer* P = I->producer;
    if (P == nullptr) return;  // a network input: nothing to fuse into
    if (read_after(net, I, P->index, L, nullptr)) return;
    if (std::find(P->fused.begin(), P->fused.end(), L) == P->fused.end()) P->fused.push_back(L);
    P->replace_output(I, O);
    L->replace_input(I, O);
    O->producer = P;
    L->visited = true;
}

// x * f(x) with f = L: L computes the product in place on x and the
// multiplication G never runs. Not when G writes a network output, which
// would then never be written, nor when x is still needed unchanged after L.
void fold_gated_multiply(const Net& net, Layer* L, core::Activation* A, Tensor* I, Tensor* O,
                         const std::vector<Layer*>& input_readers, const std::vector<Layer*>& output_readers,
                         int32_t new_kind, const char* new_type) {
    if (I == O) return;
    Layer* G = input_readers[0] == L ? input_readers[1] : input_readers[0];
    if (output_readers.empty() || G != output_readers[0] || G->type != "Mul" || G->visited) return;
    if (!G->outputs.empty() && is_net_output(net, G->outputs[0])) return;
    if (read_after(net, I, L->index, L, G)) return;
    G->removed = true;
    L->replace_output(O, I);
    if (A != nullptr) {
        A->kind = new_kind;
        L->type = new_type;
    }
    if (!G->outputs.empty()) {
        Tensor* Y = G->outputs[0];
        for (Layer* C : Y->consumers) C->replace_input(Y, I);
    }
    G->visited = true;
    L->visited = true;
}

// Add/Mul writes into the first input that nobody reads after it, that has a
// producer and that has the output's spatial size and channel count. A
// network output keeps its own buffer and is never overwritten.
void add_in_place(const Net& net, Layer* L, Tensor* O, const std::vector<Layer*>& output_readers) {
    if (is_net_output(net, O)) return;
    for (Tensor* T : L->inputs) {
        if (T->producer == nullptr) continue;
        bool read_later = false;
        for (const Layer* C : T->consumers)
            if (C->index > L->index) read_later = true;
        if (read_later || T->h != O->h || T->w != O->w || T->c != O->c) continue;
        if (read_after(net, T, L->index, L, nullptr)) continue;
        for (Layer* C : output_readers) C->replace_input(O, T);
        L->replace_output(O, T);
        T->producer = L;
        L->visited = true;
        return;
    }
}

// A Dequantize after a convolution becomes the convolution's output stage,
// unless somebody else still reads the convolution's own output.
void fold_dequantize(const Net& net, Layer* L, Tensor* I, Tensor* O) {
    core::Conv* conv = dynamic_cast<core::Conv*>(I->producer);
    if (conv == nullptr) return;
    if (read_after(net, I, conv->index, L, nullptr)) return;
    conv->dequantize_output = true;
    conv->replace_output(I, O);
    O->producer = conv;
    L->replace_output(O, I);
    L->removed = true;
}

}  // namespace

bool RunEnv::optimize(Net& net) {
    std::vector<Layer*>& layers = net.layers;

    // Shape inference in list order (a topological order).
    for (size_t i = 0; i < layers.size(); ++i) {
        layers[i]->reshape();
        layers[i]->index = int32_t(i);
    }

    for (Layer* L : layers) {
        if (L->inputs.empty() || L->outputs.empty()) continue;
        // Snapshot taken before the rules edit anything.
        Tensor* I = L->inputs[0];
        Tensor* O = L->outputs[0];
        const std::vector<Layer*> input_readers = I->consumers;
        const std::vector<Layer*> output_readers = O->consumers;
        core::Activation* A = dynamic_cast<core::Activation*>(L);
        const size_t k = input_readers.size();

        // The first rule whose condition holds is the only one tried.
        if (k == 1 && A != nullptr) {
            fuse_in_place(net, L, I, O);
        } else if (k == 2 && L->type == "Sigmoid" && !L->visited) {
            fold_gated_multiply(net, L, A, I, O, input_readers, output_readers, core::kActSwish, "Swish");
        } else if (k == 2 && L->type == "HardSigmoid" && !L->visited) {
            fold_gated_multiply(net, L, A, I, O, input_readers, output_readers, core::kActHardSwish, "HardSwish");
        } else if ((L->type == "Add" || L->type == "Mul") && !L->visited) {
            add_in_place(net, L, O, output_readers);
        } else if (k == 1 && L->type == "Dequantize") {
            fold_dequantize(net, L, I, O);
        }
    }

    for (Layer* L : layers) L->visited = false;
    return true;
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
