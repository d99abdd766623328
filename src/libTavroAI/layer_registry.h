// Registry: type string -> creator, one ordered map per back end (ids 0..7).
#pragma once

#include <cstdint>
#include <string>

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {

using LayerCreator = Layer* (*)(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

constexpr int32_t kBackendCount = 8;
constexpr int32_t kX86Backend = 2;

// A second registration of the same name prints
// "Layer type <name> already registered." and replaces the creator.
void register_layer(int32_t backend_id, const std::string& type, LayerCreator creator);

// Null, after printing "Implementation not exists: [<id>,<type>]", when the
// type is unknown on that back end.
Layer* create_layer(int32_t backend_id, const LayerRecord& record, TensorMap& activations,
                    TensorMap& weights);

}  // namespace TAVRO_ZOVUVIDE
