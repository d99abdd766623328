// The extension object the host creates through the module's control
// callback and then drives through its virtual operations (slots in order:
// destructor, init, process). It owns one content inspector.
#pragma once

#include "modules/content_inspect/jh_mobile.h"

namespace TavroRTC {
namespace JHModule {

class JHWrapper {
public:
    JHWrapper() = default;
    virtual ~JHWrapper();
    JHWrapper(const JHWrapper&) = delete;
    JHWrapper& operator=(const JHWrapper&) = delete;

    // Replaces any previous inspector with a new one and builds its network.
    // True when the network was built.
    virtual bool init();
    // Inspects one frame into scores[0..2]; false before a successful init or
    // when the inspector refuses the frame.
    virtual bool process(I420Frame frame, float* scores);

    ZOVuvideInterface* inspector = nullptr;  // owned; null until init
};

}  // namespace JHModule
}  // namespace TavroRTC
