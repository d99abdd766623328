// The one place where the command looks inside the extension object: the
// network's diagnostic switches are plain fields of the Net, and the path to
// it (extension object -> inspector -> net) is made of the objects' own
// fields. Only fields are read and written here, through the extension's own
// class definitions (the same build), and no engine code runs in the
// command: nothing of the engine is linked into it.
#include "layer_profile.h"
#include "libTavroAI/layer.h"
#include "libTavroAI/net.h"
#include "modules/content_inspect/jh_wrapper.h"

namespace tavro_inspect {

namespace {

// The network of the object the control callback created, or null.
TAVRO_ZOVUVIDE::Net* net_of(tavro::ExtensionObject* object) {
    if (object == nullptr) return nullptr;
    // The host's view and the extension's class are one object: the
    // callback handed out the JHWrapper's address.
    auto* wrapper = static_cast<TavroRTC::JHModule::JHWrapper*>(static_cast<void*>(object));
    if (wrapper->inspector == nullptr) return nullptr;
    return static_cast<ZOVuvideImpl*>(wrapper->inspector)->net.get();
}

}  // namespace

bool switch_on_layer_timing(tavro::ExtensionObject* object) {
    TAVRO_ZOVUVIDE::Net* net = net_of(object);
    if (net == nullptr) return false;
    net->profile = true;
    return true;
}

std::vector<ProfiledLayer> layers_that_ran(tavro::ExtensionObject* object) {
    std::vector<ProfiledLayer> ran;
    const TAVRO_ZOVUVIDE::Net* net = net_of(object);
    if (net == nullptr) return ran;
    // The run passes over merged layers and over activations their producer
    // applied (the flag stays set from the run that set it).
    for (const TAVRO_ZOVUVIDE::Layer* layer : net->layers) {
        if (layer->removed || layer->skip_once) continue;
        ran.push_back(ProfiledLayer{layer->name, layer->type, layer->last_kernel ? layer->last_kernel : "-"});
    }
    return ran;
}

}  // namespace tavro_inspect
