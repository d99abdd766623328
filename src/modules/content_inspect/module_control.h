// The module's control callback: 1001 creates a JHWrapper into the pointer
// slot that record->object designates, 1002 destroys record->object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavro/kvrt_module.h"

namespace TavroRTC {
namespace JHModule {

// The host's control record: int32 code, 4 bytes of padding, object pointer.
using ControlRecord = kvrt_control_record;
static_assert(sizeof(ControlRecord) == 16 && offsetof(ControlRecord, object) == 8, "control record layout");

// Module name under which the extension registers with the host core.
extern const char kModuleName[];  // "tavro_ci_extension"

// 0 on success; -1 for an unknown code, a null record, a create request
// without a slot, or when the object cannot be allocated.
int32_t control(void* opaque, ControlRecord* record);

}  // namespace JHModule
}  // namespace TavroRTC
