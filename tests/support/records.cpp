/*
 * Collects weight and layer records in vectors and hands out a NetDescription that points straight
 * into them. The records hold raw pointers, so the strings and values they refer to are copied
 * into deques owned by the tables. Add every record before calling description(), because a later
 * one can reallocate the vectors, and keep the tables alive while the description is used.
 */
#include "support/records.h"

#include <cstring>

namespace tavro_test {
using namespace TAVRO_ZOVUVIDE;

const char* ModelTables::keep(const std::string& s) {
    strings_.push_back(s);
    // A vector would move its strings on growth and break pointers into short ones stored inline;
    // push_back on a deque leaves existing elements in place.
    return strings_.back().c_str();
}

void ModelTables::weight(const std::string& name, int n, int h, int w, int c, const std::vector<float>& values,
                         int layout) {
    float_arrays_.push_back(values);
    WeightRecord r{};
    r.name = keep(name);
    r.n = n, r.h = h, r.w = w, r.c = c;
    r.layout = layout;
    r.elem_type = 0;
    r.data = float_arrays_.back().data();
    weight_records.push_back(r);
}

void ModelTables::weight_half(const std::string& name, int n, int h, int w, int c,
                              const std::vector<uint16_t>& values, int layout) {
    half_arrays_.push_back(values);
    WeightRecord r{};
    r.name = keep(name);
    r.n = n, r.h = h, r.w = w, r.c = c;
    r.layout = layout;
    r.elem_type = 1;
    r.data = half_arrays_.back().data();
    weight_records.push_back(r);
}

void ModelTables::weight_null(const std::string& name, int n, int h, int w, int c, int elem_type, int layout) {
    WeightRecord r{};
    r.name = keep(name);
    r.n = n, r.h = h, r.w = w, r.c = c;
    r.layout = layout;
    r.elem_type = elem_type;
    r.data = nullptr;
    weight_records.push_back(r);
}

LayerRecord& ModelTables::layer(const std::string& name, const std::string& type,
                                std::initializer_list<const char*> tensors,
                                std::initializer_list<const char*> weight_names,
                                std::initializer_list<int> params) {
    LayerRecord r;
    // Slots the lists below do not reach stay zero or null. The lists must fit the record's
    // arrays, as no length is checked here.
    std::memset(&r, 0, sizeof r);
    r.name = keep(name);
    r.type = keep(type);
    int i = 0;
    for (int p : params) r.params[i++] = p;
    i = 0;
    for (const char* t : tensors) r.tensors[i++] = t ? keep(t) : nullptr;
    i = 0;
    for (const char* w : weight_names) r.weight_names[i++] = w ? keep(w) : nullptr;
    layer_records.push_back(r);
    return layer_records.back();
}

// The slot array also holds integer parameters, so the float goes in as the value float_param_bits
// returns.
void ModelTables::set_float_param(LayerRecord& r, int slot, float value) { r.params[slot] = float_param_bits(value); }

NetDescription ModelTables::description(const std::string& input, int n, int h, int w, int c,
                                        const std::string& output) {
    NetDescription d;
    d.weights_begin = weight_records.data();
    d.weights_end = weight_records.data() + weight_records.size();
    d.layers = layer_records.data();
    d.layer_count = layer_records.size();
    d.input_name = keep(input);
    d.input_n = n, d.input_h = h, d.input_w = w, d.input_c = c;
    d.output_name = keep(output);
    return d;
}

}  // namespace tavro_test
