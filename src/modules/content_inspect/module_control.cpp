#include "modules/content_inspect/module_control.h"

#include <new>

#include "modules/content_inspect/jh_wrapper.h"

namespace TavroRTC {
namespace JHModule {

const char kModuleName[] = "tavro_ci_extension";

int32_t control(void* /*opaque*/, ControlRecord* record) {
    if (record == nullptr) return -1;
    switch (record->code) {
        case KVRT_CONTROL_CREATE: {
            // The slot receives the new object; without one there is nowhere
            // to put it, so nothing is created.
            if (record->object == nullptr) return -1;
            JHWrapper* wrapper = new (std::nothrow) JHWrapper();
            if (wrapper == nullptr) return -1;
            *static_cast<void**>(record->object) = wrapper;
            return 0;
        }
        case KVRT_CONTROL_DESTROY:
            delete static_cast<JHWrapper*>(record->object);
            return 0;
        default:
            return -1;
    }
}

}  // namespace JHModule
}  // namespace TavroRTC
