/* The extraction library's C interface (functions prefixed vmo_). Plain C; no C++ type crosses it. */
#ifndef VMO_API_H
#define VMO_API_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VMO_API __attribute__((visibility("default")))

/* Lists the attached cameras, best supported first, and refills the camera-name table that a start
 * by camera name reads. On return *count holds the number of names and *names an array of that many
 * zero-terminated wide strings owned by the library; they stay valid until the next call of either
 * enumeration function and must not be freed.
 * Returns false, changing nothing, when count or names is null. Returns false also when a source of
 * cameras (the USB bus or the capture devices) could not be read: *count and *names then still hold
 * every camera that was found. True means the list is complete, even when it is empty. */
VMO_API bool vmo_api_enumerate_cameras(int32_t* count, wchar_t*** names);

/* The colour-only listing, which lists nothing on this platform: frees the array of an earlier call,
 * empties the camera-name table, stores 0 and a null array (where the pointers are not null) and
 * returns false. */
VMO_API bool vmo_api_enumerate_color_cameras(int32_t* count, wchar_t*** names);

#ifdef __cplusplus
}
#endif

#endif /* VMO_API_H */
