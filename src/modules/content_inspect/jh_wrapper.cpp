#include "modules/content_inspect/jh_wrapper.h"

#include <new>

namespace TavroRTC {
namespace JHModule {

JHWrapper::~JHWrapper() {
    delete inspector;
    inspector = nullptr;
}

bool JHWrapper::init() {
    // Nothing may escape to the host: an allocation failure while building
    // the network leaves the object without an inspector.
    delete inspector;
    inspector = nullptr;
    try {
        inspector = new ZOVuvideImpl();
        return inspector->init(nullptr);
    } catch (...) {
        delete inspector;
        inspector = nullptr;
        return false;
    }
}

bool JHWrapper::process(I420Frame frame, float* scores) {
    if (inspector == nullptr) return false;
    try {
        return inspector->process(frame, scores);
    } catch (...) {
        return false;
    }
}

}  // namespace JHModule
}  // namespace TavroRTC
