// Builds small model tables (weight and layer records) in tests, owning every
// string and array the records point at.
//
//   tavro_test::ModelTables t;
//   t.weight("w", 8, 3, 3, 4, data_floats);           // float32, NCHW
//   t.layer("conv", "Conv", {"in", "conv"}, {"w", "b"}, {3, 3, 1, 1, 1, 1, 1, 1});
//   NetDescription d = t.description("in", 1, 8, 8, 4, "conv");
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "libTavroAI/model_records.h"
#include "libTavroAI/net.h"

namespace tavro_test {

class ModelTables {
public:
    // A float32 weight in `layout` (default NCHW) with its values.
    void weight(const std::string& name, int n, int h, int w, int c, const std::vector<float>& values,
                int layout = 1);
    // A half-precision weight (bit patterns).
    void weight_half(const std::string& name, int n, int h, int w, int c,
                     const std::vector<uint16_t>& values, int layout = 1);
    // A record with a null data pointer and any element type.
    void weight_null(const std::string& name, int n, int h, int w, int c, int elem_type = 1, int layout = 1);

    // A layer record. `params` fills slots 0.. in order; set float slots 16/17
    // (the reference is valid until the next layer() call)
    // with set_float_param on the returned record.
    TAVRO_ZOVUVIDE::LayerRecord& layer(const std::string& name, const std::string& type,
                                       std::initializer_list<const char*> tensors,
                                       std::initializer_list<const char*> weight_names = {},
                                       std::initializer_list<int> params = {});
    static void set_float_param(TAVRO_ZOVUVIDE::LayerRecord& r, int slot, float value);

    // Weight records sorted as added; layer records in order.
    TAVRO_ZOVUVIDE::NetDescription description(const std::string& input, int n, int h, int w, int c,
                                               const std::string& output);

    std::vector<TAVRO_ZOVUVIDE::WeightRecord> weight_records;
    std::vector<TAVRO_ZOVUVIDE::LayerRecord> layer_records;

private:
    const char* keep(const std::string& s);
    std::deque<std::string> strings_;
    std::deque<std::vector<float>> float_arrays_;
    std::deque<std::vector<uint16_t>> half_arrays_;
};

}  // namespace tavro_test
