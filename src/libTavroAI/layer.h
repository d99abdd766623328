// Layer: virtual base of every operation of a network.
//
// Each layer type has a reference class in namespace `core` (parameters,
// parsing from the layer record, shape inference, the plain reference
// computation), a `simd` class deriving from it (portable vector forward) and
// for some types an `x86` class deriving from that (hand-tuned forwards tried
// first). All of them derive virtually from Layer.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libTavroAI/tensor.h"

namespace TAVRO_ZOVUVIDE {

struct LayerRecord;
namespace core {
class RunEnv;
}

// Name -> tensor. Values live in the map nodes, so addresses stay stable; the
// inserting lookup (operator[]) is the one the builder and creators use.
using TensorMap = std::map<std::string, Tensor>;

// Inserting lookup that also sets the tensor's name.
Tensor* lookup_tensor(TensorMap& map, const std::string& name);

class Layer {
public:
    Layer() = default;
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    std::vector<Layer*> fused;  // activations working in place on our output
    bool skip_once = false;     // a producer already applied this activation
    bool visited = false;       // scratch mark of the graph pass
    bool removed = false;       // merged into another layer; never runs
    int32_t index = 0;
    int64_t flops = 0;
    std::string type = "Unknown";
    std::string name;
    std::vector<Tensor*> inputs;
    std::vector<Tensor*> outputs;
    float min_seen = FLT_MAX;
    float max_seen = FLT_MIN;  // smallest positive normal, as the debug range starts

    virtual bool is_pointwise_op() const { return false; }
    virtual bool reshape() = 0;
    virtual bool forward(core::RunEnv* env) = 0;
    virtual bool prepare(core::RunEnv* /*env*/) { return reshape(); }
    virtual std::string describe() const { return std::string(); }
    virtual void after_run() {}
    virtual bool on_env_event(core::RunEnv* /*env*/) { return true; }

    // Replace the first entry equal to `from`; report whether one was found.
    bool replace_input(Tensor* from, Tensor* to);
    bool replace_output(Tensor* from, Tensor* to);

    // Name of the kernel the last forward ran (a string literal), so tests can
    // tell which path computed a result. Null until the first forward.
    const char* last_kernel = nullptr;

protected:
    // Creation steps shared by every type (name, type string, counting).
    void set_identity(const LayerRecord& record);

    // Shape inference of element-wise layers: the first output takes the
    // first input's extents and layout. False without an input or output.
    bool reshape_as_input();

    // Wiring shared by the creators: record tensor names 0 .. input_count-1
    // become `inputs` (the layer joins each one's consumers), name input_count
    // becomes the single output (the layer becomes its producer). Does nothing
    // when the record lists fewer than input_count + 1 names.
    void wire_tensors(const LayerRecord& record, TensorMap& activations, int input_count);
};

// Window geometry of convolution and pooling records: slots 0-9 in this
// order, dilations below 2 read as 1, slot 13 the auxiliary value.
struct WindowGeometry {
    int32_t kernel_w, kernel_h;
    int32_t pad_left, pad_right, pad_top, pad_bottom;
    int32_t stride_w, stride_h;
    int32_t dilation_w, dilation_h;
    int32_t aux_param;
};
WindowGeometry record_window_geometry(const LayerRecord& record);

// Copies the geometry into a layer that carries the same eleven members
// (Conv, DepthwiseConv, Pooling).
template <class WindowLayer>
void assign_window_geometry(WindowLayer& layer, const WindowGeometry& g) {
    layer.kernel_w = g.kernel_w;
    layer.kernel_h = g.kernel_h;
    layer.pad_left = g.pad_left;
    layer.pad_right = g.pad_right;
    layer.pad_top = g.pad_top;
    layer.pad_bottom = g.pad_bottom;
    layer.stride_w = g.stride_w;
    layer.stride_h = g.stride_h;
    layer.dilation_w = g.dilation_w;
    layer.dilation_h = g.dilation_h;
    layer.aux_param = g.aux_param;
}

// Output extent of a sliding window (integer division truncating toward
// zero). Returns false for a stride below 1.
bool window_output_extent(int32_t in, int32_t pad_before, int32_t pad_after, int32_t kernel,
                          int32_t dilation, int32_t stride, int32_t* out);

// Profiling text of a window layer: "3x3_s2x2_16x112x112x3"; a 1x1 window
// never shows its stride ("1x1_24x56x56x72"). Null tensors count as zeros.
std::string window_description(int32_t kernel_h, int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                               const Tensor* out, const Tensor* in);

// Consecutive non-empty tensor names of a record (at most 8).
int record_tensor_count(const LayerRecord& record);
// Consecutive non-empty weight names present in `weights` (at most 8).
int record_weight_count(const LayerRecord& record, const TensorMap& weights);

}  // namespace TAVRO_ZOVUVIDE
