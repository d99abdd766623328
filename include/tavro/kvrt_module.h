/* Host core library interface for extension modules.
 *
 * An extension module is a shared library that exports no functions. When it
 * is loaded it registers a control callback under its module name; the host
 * then finds the callback by name and drives the module through it:
 *
 *   kvrt_control_fn control = kvrt_module_find("tavro_ci_extension");
 *   void* object = NULL;
 *   kvrt_control_record create = {KVRT_CONTROL_CREATE, 0, &object};
 *   control(NULL, &create);              // object now points at a new extension object
 *   ...                                  // call the object's virtual operations
 *   kvrt_control_record destroy = {KVRT_CONTROL_DESTROY, 0, object};
 *   control(NULL, &destroy);
 *
 * The registration table is thread-safe and lives for the whole process, so a
 * module may unregister itself from an exit handler that runs after the host's
 * own static objects are gone.
 */
#ifndef TAVRO_KVRT_MODULE_H
#define TAVRO_KVRT_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(KVRT_CORE_BUILD)
#    define KVRT_CORE_API __declspec(dllexport)
#  else
#    define KVRT_CORE_API __declspec(dllimport)
#  endif
#else
#  define KVRT_CORE_API __attribute__((visibility("default")))
#endif

/* Control codes understood by extension modules. */
enum {
    KVRT_CONTROL_CREATE = 1001,  /* object: address of a pointer slot that receives the new object */
    KVRT_CONTROL_DESTROY = 1002  /* object: the object to destroy (null is accepted) */
};

/* Record handed to a module's control callback (16 bytes on 64-bit targets). */
typedef struct kvrt_control_record {
    int32_t code;
    int32_t reserved; /* padding, ignored */
    void* object;
} kvrt_control_record;

/* A module's control callback: the first argument is opaque and ignored by
 * modules. Returns 0 on success, -1 for an unknown code or a bad record. */
typedef int32_t (*kvrt_control_fn)(void* opaque, kvrt_control_record* record);

/* Longest module name the table accepts, without the terminating zero. */
#define KVRT_MODULE_NAME_MAX 127
/* Number of modules that can be registered at once. */
#define KVRT_MODULE_MAX 64

/* Registers `callback` under `name`. Returns 0, or a negative value when the
 * name is null, empty, too long or already registered, the callback is null,
 * or the table is full. */
KVRT_CORE_API int kvrt_module_register(const char* name, kvrt_control_fn callback);

/* Removes the registration of `name`. Returns 0, or a negative value when the
 * name is not registered. */
KVRT_CORE_API int kvrt_module_unregister(const char* name);

/* Returns the callback registered under `name`, or null. */
KVRT_CORE_API kvrt_control_fn kvrt_module_find(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_KVRT_MODULE_H */
