// Binary records of a model description, from which the engine builds nets.
//
// WeightRecord (48 bytes) names and shapes one static weight array;
// LayerRecord (272 bytes) describes one operation: its type string, 30
// parameter slots (int32, except slots 16 and 17 which hold float bits), the
// tensor names (inputs then output) and the weight names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TAVRO_ZOVUVIDE {

struct WeightRecord {
    const char* name;
    int32_t n;
    int32_t h;
    int32_t w;
    int32_t c;
    int32_t layout;     // LayoutCode of the array
    int32_t elem_type;  // ElementType
    void* data;         // element array or null
    uint64_t reserved;
};

struct LayerRecord {
    const char* name;
    const char* type;
    int32_t params[30];
    const void* reserved;
    const char* tensors[8];       // inputs in order, then the output
    const char* weight_names[8];  // keys of weight records
};

static_assert(sizeof(WeightRecord) == 48, "WeightRecord is 48 bytes");
static_assert(offsetof(WeightRecord, name) == 0, "");
static_assert(offsetof(WeightRecord, n) == 8, "");
static_assert(offsetof(WeightRecord, h) == 12, "");
static_assert(offsetof(WeightRecord, w) == 16, "");
static_assert(offsetof(WeightRecord, c) == 20, "");
static_assert(offsetof(WeightRecord, layout) == 24, "");
static_assert(offsetof(WeightRecord, elem_type) == 28, "");
static_assert(offsetof(WeightRecord, data) == 32, "");
static_assert(offsetof(WeightRecord, reserved) == 40, "");

static_assert(sizeof(LayerRecord) == 272, "LayerRecord is 272 bytes");
static_assert(offsetof(LayerRecord, name) == 0, "");
static_assert(offsetof(LayerRecord, type) == 8, "");
static_assert(offsetof(LayerRecord, params) == 16, "");
static_assert(offsetof(LayerRecord, reserved) == 136, "");
static_assert(offsetof(LayerRecord, tensors) == 144, "");
static_assert(offsetof(LayerRecord, weight_names) == 208, "");

// Slots 16 and 17 carry float bit patterns.
inline float record_param_float(const LayerRecord& r, int slot) {
    float f;
    std::memcpy(&f, &r.params[slot], sizeof f);
    return f;
}

// Bit pattern of a float, for building records in code.
inline int32_t float_param_bits(float f) {
    int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i;
}

}  // namespace TAVRO_ZOVUVIDE
