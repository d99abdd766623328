/*
 * Keeps one creator function per back end and layer type: register_layer fills the maps, and
 * create_layer looks up a record's type and calls its creator, so a type must be registered before
 * a net that uses it is built.
 */
#include "libTavroAI/layer_registry.h"

#include <array>
#include <iostream>
#include <map>

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {

namespace {
using CreatorMap = std::map<std::string, LayerCreator>;

// One map per back end, created on first use (thread-safe local static) and
// destroyed at process exit.
std::array<CreatorMap, kBackendCount>& registry() {
    static std::array<CreatorMap, kBackendCount> maps;
    return maps;
}

bool valid_backend(int32_t id) { return id >= 0 && id < kBackendCount; }
}  // namespace

void register_layer(int32_t backend_id, const std::string& type, LayerCreator creator) {
    // Ids outside 0 to 7 are dropped without a message, before the cast could turn a negative id
    // into a huge index.
    if (!valid_backend(backend_id)) return;
    CreatorMap& map = registry()[size_t(backend_id)];
    auto it = map.find(type);
    if (it != map.end()) {
        std::cout << "Layer type " << type << " already registered." << std::endl;
        it->second = creator;  // the last registration wins
        return;
    }
    map.emplace(type, creator);
}

Layer* create_layer(int32_t backend_id, const LayerRecord& record, TensorMap& activations, TensorMap& weights) {
    const std::string type = record.type != nullptr ? record.type : "";
    if (valid_backend(backend_id)) {
        const CreatorMap& map = registry()[size_t(backend_id)];
        auto it = map.find(type);
        // A creator registered as null counts as missing, while a null returned by the creator
        // itself is passed on without the message.
        if (it != map.end() && it->second != nullptr) return it->second(record, activations, weights);
    }
    std::cout << "Implementation not exists: [" << backend_id << "," << type << "]" << std::endl;
    return nullptr;
}

}  // namespace TAVRO_ZOVUVIDE
