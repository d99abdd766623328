/* What a host needs of the content-inspection extension.
 *
 * The extension exports nothing. When it is loaded it registers its control
 * callback with the host core under TAVRO_CI_MODULE_NAME (see kvrt_module.h);
 * through the callback the host creates extension objects and destroys them,
 * and in between calls their virtual operations directly:
 *
 *   kvrt_control_fn control = kvrt_module_find(TAVRO_CI_MODULE_NAME);
 *   void* slot = NULL;
 *   kvrt_control_record create = {KVRT_CONTROL_CREATE, 0, &slot};
 *   control(NULL, &create);
 *   tavro::ExtensionObject* object = static_cast<tavro::ExtensionObject*>(slot);
 *   object->init();                              // builds the network
 *   float scores[TAVRO_CI_SCORE_COUNT];
 *   object->process(frame, scores);              // once per frame
 *   kvrt_control_record destroy = {KVRT_CONTROL_DESTROY, 0, object};
 *   control(NULL, &destroy);
 *
 * One object serves one thread at a time; separate objects are independent.
 */
#ifndef TAVRO_CONTENT_INSPECT_H
#define TAVRO_CONTENT_INSPECT_H

#include <stdint.h>

#include "tavro/kvrt_module.h"

/* Name under which the extension registers its control callback. */
#define TAVRO_CI_MODULE_NAME "tavro_ci_extension"

/* Number of class scores written by process(); they sum to one. */
#define TAVRO_CI_SCORE_COUNT 3

/* One decoded I420 frame as the host describes it (40 bytes on 64-bit
 * targets, passed by value). The chroma planes have (width / 2) columns and
 * (height / 2) rows that the inspector reads; both use uv_stride. */
typedef struct tavro_ci_frame {
    const uint8_t* y;  /* luma plane */
    const uint8_t* u;  /* first chroma plane */
    const uint8_t* v;  /* second chroma plane */
    int32_t width;     /* luma width in pixels */
    int32_t height;    /* luma height in pixels */
    int32_t y_stride;  /* bytes per luma row, at least width */
    int32_t uv_stride; /* bytes per chroma row, at least width / 2 */
} tavro_ci_frame;

#ifdef __cplusplus

namespace tavro {

/* The extension object as the host sees it: a polymorphic object whose
 * virtual slots are, in order, the destructor, init and process. The host
 * never deletes it (the destructor is protected); control code
 * KVRT_CONTROL_DESTROY does. */
class ExtensionObject {
protected:
    virtual ~ExtensionObject() {}

public:
    /* Creates the object's inspector (replacing any previous one) and builds
     * its network. True when the network was built. */
    virtual bool init() = 0;

    /* Inspects one frame and writes TAVRO_CI_SCORE_COUNT floats to scores.
     * False before a successful init, for a frame whose strides do not cover
     * its width or that lacks a plane (the inspector prints a one-line
     * message on standard output), when scaling or conversion fails, or
     * when the network fails (its preparation or a layer); scores are
     * written only on success. */
    virtual bool process(tavro_ci_frame frame, float* scores) = 0;
};

}  // namespace tavro

#endif /* __cplusplus */

#endif /* TAVRO_CONTENT_INSPECT_H */
