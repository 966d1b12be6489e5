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

/* Handles: created and destroyed only by this interface; a null handle never faults. */
typedef struct VmoExtractor VmoExtractor;
typedef struct VmoFrame VmoFrame;

/* A caller-owned picture, passed by value: rows back to back, width x height x bytes a pixel. */
typedef struct VmoImage {
  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t channels;
} VmoImage;

/* ---- Life cycle ---- */

/* A running extractor for the option text (null counts as empty), or null when no camera could be
 * opened or no engine fits it (the reason is logged). */
VMO_API VmoExtractor* vmo_extractor_create(const char* options);
/* Stops and frees the extractor. Refused (logged, handle left valid) while a stop runs or while a
 * frame it lent has not been given back. A null handle is ignored. */
VMO_API void vmo_extractor_destroy(VmoExtractor* extractor);
/* Stops the extractor and starts it again with new options: 0 when it again has a camera and an
 * engine, else 1 (also while a lent frame has not been given back, and for a null handle). */
VMO_API int32_t vmo_extractor_reset(VmoExtractor* extractor, const char* options);

/* ---- Frame hand-out ---- */

/* Waits for the newest processed frame and lends it to the caller until vmo_frame_destroy. Null for a
 * null handle, at once while the camera is disconnected, and when the extractor stops. Each frame is
 * lent to one caller at most. */
VMO_API VmoFrame* vmo_extractor_next_frame(VmoExtractor* extractor);
/* Gives a lent frame back; null is ignored. */
VMO_API void vmo_frame_destroy(VmoFrame* frame);
/* The camera's own connection answer; false for a null handle or without an open camera. */
VMO_API bool vmo_extractor_connected(VmoExtractor* extractor);
/* Asks the engine to reset itself at the next processed frame that it accepts. */
VMO_API void vmo_extractor_reset_ue(VmoExtractor* extractor);

/* ---- Library ---- */

/* Starts logging into path: every channel from level 1, standard output from level 2. Returns 0;
 * -1 for a null path (nothing started). */
VMO_API int32_t vmo_extractor_init_logging(const char* path);
/* Obsolete: ignores the folder and returns true. */
VMO_API bool vmo_extractor_set_cache_dir(const char* path);
/* The name of the first camera any plug-in reports, or the last name found (empty before). Valid
 * until the next call; calls must not overlap. */
VMO_API const char* vmo_api_query_camera(void);
/* The library's, the platform's, the dependency bundle's and the segmentation library's versions,
 * one per line. The text is built once and never changes. */
VMO_API const char* vmo_api_get_full_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VMO_API_H */
