// The embedded content model: one static object holding the weight-record
// array immediately followed by the layer-record array (the builder walks the
// weight records up to the first layer record). The records point at static
// half-precision arrays in writable data that are attached to tensors without
// copying. The tables are defined in the generated model_tables.cpp, the two
// functions below in embedded_net.cpp.
#pragma once

#include <cstddef>

#include "libTavroAI/model_records.h"
#include "libTavroAI/net.h"

namespace TAVRO_ZOVUVIDE {

constexpr size_t kEmbeddedWeightCount = 70;
constexpr size_t kEmbeddedLayerCount = 85;

struct EmbeddedModelTables {
    WeightRecord weights[kEmbeddedWeightCount];
    LayerRecord layers[kEmbeddedLayerCount];
};

static_assert(offsetof(EmbeddedModelTables, layers) == sizeof(WeightRecord) * kEmbeddedWeightCount,
              "the layer records follow the weight records directly");

extern const EmbeddedModelTables kEmbeddedModel;

// The embedded tables as the builder reads them (input "input_1",
// 1 x kNetInputSide x kNetInputSide x kNetInputChannels; output "output").
NetDescription embedded_model_description();

// The embedded content model: times itself ("init"), creates an x86::RunEnv
// and builds the embedded tables. The argument is ignored. Never returns null.
Net* create_embedded_net(const void* model = nullptr);

}  // namespace TAVRO_ZOVUVIDE
