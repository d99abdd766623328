/*
 * Helpers that turn a layer record into a connected graph node and work out its shapes.
 * wire_tensors links a layer and its tensors in both directions through lookup_tensor, so records
 * that use the same name in one map meet at one tensor. The window functions read geometry from
 * the record's slots and turn such values into output extents.
 */
#include "libTavroAI/layer.h"

#include <algorithm>

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {

namespace {
constexpr int kRecordNames = 8;

bool present(const char* s) { return s != nullptr && s[0] != '\0'; }
}  // namespace

Tensor* lookup_tensor(TensorMap& map, const std::string& name) {
    Tensor& t = map[name];
    t.set_name(name);
    return &t;
}

// Only this layer's list changes: the consumers of both tensors stay as they were, and a second
// entry equal to `from` is kept.
bool Layer::replace_input(Tensor* from, Tensor* to) {
    auto it = std::find(inputs.begin(), inputs.end(), from);
    if (it == inputs.end()) return false;
    *it = to;
    return true;
}

bool Layer::replace_output(Tensor* from, Tensor* to) {
    auto it = std::find(outputs.begin(), outputs.end(), from);
    if (it == outputs.end()) return false;
    *it = to;
    return true;
}

void Layer::set_identity(const LayerRecord& record) {
    if (record.type != nullptr) type = record.type;
    if (record.name != nullptr) name = record.name;
}

bool Layer::reshape_as_input() {
    if (inputs.empty() || outputs.empty()) return false;
    const Tensor* in = inputs[0];
    Tensor* out = outputs[0];
    out->n = in->n;
    out->h = in->h;
    out->w = in->w;
    out->c = in->c;
    out->layout = in->layout;
    return true;
}

void Layer::wire_tensors(const LayerRecord& record, TensorMap& activations, int input_count) {
    // Tested before anything is linked, so a short record leaves the layer and the map untouched.
    if (input_count < 0 || record_tensor_count(record) < input_count + 1) return;
    for (int i = 0; i < input_count; ++i) {
        Tensor* t = lookup_tensor(activations, record.tensors[i]);
        inputs.push_back(t);
        // A name listed twice adds this layer twice, matching its two entries in `inputs`.
        t->consumers.push_back(this);
    }
    Tensor* out = lookup_tensor(activations, record.tensors[input_count]);
    outputs.push_back(out);
    out->producer = this;
}

WindowGeometry record_window_geometry(const LayerRecord& record) {
    const int32_t* s = record.params;
    WindowGeometry g;
    g.kernel_w = s[0];
    g.kernel_h = s[1];
    g.pad_left = s[2];
    g.pad_right = s[3];
    g.pad_top = s[4];
    g.pad_bottom = s[5];
    g.stride_w = s[6];
    g.stride_h = s[7];
    g.dilation_w = std::max(s[8], 1);
    g.dilation_h = std::max(s[9], 1);
    g.aux_param = s[13];
    return g;
}

bool window_output_extent(int32_t in, int32_t pad_before, int32_t pad_after, int32_t kernel,
                          int32_t dilation, int32_t stride, int32_t* out) {
    if (stride < 1) return false;
    // Distance the window can still move from its first position, summed in 64 bits so that large
    // pads do not overflow. With in 224, pads 1 and 1, kernel 3, dilation 1 and stride 2 it is 226
    // - 2 - 1 = 223, and 223 / 2 + 1 gives 112.
    const int64_t span = int64_t(pad_before) + in + pad_after - int64_t(kernel - 1) * dilation - 1;
    *out = int32_t(span / stride + 1);
    return true;
}

std::string window_description(int32_t kernel_h, int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                               const Tensor* out, const Tensor* in) {
    std::string s = std::to_string(kernel_h) + "x" + std::to_string(kernel_w);
    if (!(kernel_h == 1 && kernel_w == 1)) s += "_s" + std::to_string(stride_h) + "x" + std::to_string(stride_w);
    s += "_" + std::to_string(out ? out->c : 0) + "x" + std::to_string(out ? out->h : 0) + "x" +
         std::to_string(out ? out->w : 0) + "x" + std::to_string(in ? in->c : 0);
    return s;
}

int record_tensor_count(const LayerRecord& record) {
    int count = 0;
    while (count < kRecordNames && present(record.tensors[count])) ++count;
    return count;
}

int record_weight_count(const LayerRecord& record, const TensorMap& weights) {
    int count = 0;
    // find, unlike operator[], inserts nothing for an unknown name; counting stops there even if
    // later names are present.
    while (count < kRecordNames && present(record.weight_names[count]) &&
           weights.find(record.weight_names[count]) != weights.end())
        ++count;
    return count;
}

}  // namespace TAVRO_ZOVUVIDE
