// Small helper for the reference-kernel tests: tensor and weight maps, record
// building, seeded random data and direct construction of one layer.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libTavroAI/layer.h"
#include "libTavroAI/net.h"
#include "support/records.h"

namespace tavro_test {

class LayerFixture {
public:
    LayerFixture() {
        // The shared zero bias of layers whose record names only weights.
        fill(weights, TAVRO_ZOVUVIDE::kDummyZeroTensorName, 1, 1, 1, 1024, std::vector<float>(1024, 0.f),
             TAVRO_ZOVUVIDE::NHWC);
    }

    // A weight tensor (default NCHW, as the model stores them).
    TAVRO_ZOVUVIDE::Tensor& weight(const std::string& name, int n, int h, int w, int c,
                                   const std::vector<float>& values, int layout = TAVRO_ZOVUVIDE::NCHW) {
        return fill(weights, name, n, h, w, c, values, layout);
    }
    // An activation tensor in NHWC.
    TAVRO_ZOVUVIDE::Tensor& input(const std::string& name, int n, int h, int w, int c,
                                  const std::vector<float>& values) {
        return fill(activations, name, n, h, w, c, values, TAVRO_ZOVUVIDE::NHWC);
    }
    TAVRO_ZOVUVIDE::Tensor& tensor(const std::string& name) {
        return *TAVRO_ZOVUVIDE::lookup_tensor(activations, name);
    }

    // Builds layer class L from a record and runs its shape inference.
    template <class L>
    std::unique_ptr<L> make(const std::string& type, std::initializer_list<const char*> tensors,
                            std::initializer_list<const char*> weight_names = {},
                            std::initializer_list<int> params = {}, float float_param16 = 0.f) {
        TAVRO_ZOVUVIDE::LayerRecord& r = tables.layer(type + std::to_string(serial_++), type, tensors,
                                                      weight_names, params);
        ModelTables::set_float_param(r, 16, float_param16);
        std::unique_ptr<L> layer(new L(r, activations, weights));
        layer->reshape();
        return layer;
    }

    std::vector<float> random(size_t count, float lo = -1.f, float hi = 1.f) {
        std::uniform_real_distribution<float> dist(lo, hi);
        std::vector<float> v(count);
        for (float& x : v) x = dist(rng_);
        return v;
    }

    ModelTables tables;
    TAVRO_ZOVUVIDE::TensorMap activations;
    TAVRO_ZOVUVIDE::TensorMap weights;

private:
    static TAVRO_ZOVUVIDE::Tensor& fill(TAVRO_ZOVUVIDE::TensorMap& map, const std::string& name, int n, int h,
                                        int w, int c, const std::vector<float>& values, int layout) {
        TAVRO_ZOVUVIDE::Tensor& t = *TAVRO_ZOVUVIDE::lookup_tensor(map, name);
        t.set_shape(n, h, w, c, layout);
        float* d = t.ensure_data();
        const size_t count = std::min(values.size(), size_t(t.element_count()));
        if (d != nullptr && count > 0) std::memcpy(d, values.data(), count * sizeof(float));
        return t;
    }

    std::mt19937 rng_{7767517};
    int serial_ = 0;
};

// Output values as a vector (layout NHWC, element_count() floats).
inline std::vector<float> values_of(TAVRO_ZOVUVIDE::Tensor& t) {
    const float* d = t.float_data(TAVRO_ZOVUVIDE::NHWC);
    return std::vector<float>(d, d + t.element_count());
}

}  // namespace tavro_test
