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
 * lent to one caller at most. While every frame fails, null once the failures have lasted about two
 * seconds (vmo_extractor_get_failure says why). */
VMO_API VmoFrame* vmo_extractor_next_frame(VmoExtractor* extractor);
/* 1 when every frame has failed for about two seconds, with the last reason copied into text (up to
 * size - 1 bytes and a terminating zero; text may be null); 0 while frames are processed; -1 for a null
 * handle. */
VMO_API int32_t vmo_extractor_get_failure(VmoExtractor* extractor, char* text, int32_t size);
/* Gives a lent frame back; null is ignored. */
VMO_API void vmo_frame_destroy(VmoFrame* frame);
/* The camera's own connection answer; false for a null handle or without an open camera. */
VMO_API bool vmo_extractor_connected(VmoExtractor* extractor);
/* Asks the engine to reset itself at the next processed frame that it accepts. */
VMO_API void vmo_extractor_reset_ue(VmoExtractor* extractor);

/* ---- Frame outputs (a lent frame; caller buffers of width x height x channels bytes) ----
 * Image calls return 0, or -1 writing nothing for a null frame, a channel count other than the one
 * named, a negative size, null data with an area, or a size the call does not accept. */

/* colorOut with alphaOut as B, G, R, A; the size must equal the output size. */
VMO_API int32_t vmo_frame_get_segmented(VmoFrame* frame, VmoImage image);
/* The camera picture (3 channels) at its own size. */
VMO_API int32_t vmo_frame_get_unsegmented(VmoFrame* frame, VmoImage image);
/* The infrared plane of a depth frame: 1 channel of signed 16-bit samples, at its own size. */
VMO_API int32_t vmo_frame_get_unsegmented_ir(VmoFrame* frame, VmoImage image);
/* The person, faded, over the extractor's background fitted into the whole output (3 channels). */
VMO_API int32_t vmo_frame_get_enhanced_composited(VmoFrame* frame, VmoImage image);
/* The person placed in the output with its faded alpha: B, G, R, A or R, G, B, A (4 channels). */
VMO_API int32_t vmo_frame_get_enhanced_segmented(VmoFrame* frame, VmoImage image);
VMO_API int32_t vmo_frame_get_enhanced_segmented_rgba(VmoFrame* frame, VmoImage image);
/* The camera picture placed in the output (3 channels). */
VMO_API int32_t vmo_frame_get_enhanced_unsegmented(VmoFrame* frame, VmoImage image);
/* Scalars; the value after each is the answer for a null frame. */
VMO_API int32_t vmo_frame_get_user_shift(VmoFrame* frame);        /* -1 */
VMO_API int64_t vmo_frame_get_timestamp(VmoFrame* frame);         /* -1 */
VMO_API int64_t vmo_frame_get_index(VmoFrame* frame);             /* -1 */
VMO_API int32_t vmo_frame_get_feedback_flags(VmoFrame* frame);    /* 0 */
VMO_API float vmo_frame_get_feedback_value(VmoFrame* frame, int32_t type); /* -1: also for a type other than 1, 2 */
VMO_API int32_t vmo_frame_get_gesture(VmoFrame* frame);           /* -1 */
VMO_API int32_t vmo_frame_get_num_users(VmoFrame* frame);         /* -1 */
VMO_API double vmo_frame_get_fading_value(VmoFrame* frame);       /* -1 */
VMO_API void vmo_frame_set_fading_value(VmoFrame* frame, double value);
/* There is no GPU texture output: -1. Callers cannot create frames: null. */
VMO_API int32_t vmo_frame_get_bgr_gl(VmoFrame* frame, uint32_t texture);
VMO_API int32_t vmo_frame_get_alpha_gl(VmoFrame* frame, uint32_t texture);
VMO_API int32_t vmo_frame_get_bgra_gl(VmoFrame* frame, uint32_t texture);
VMO_API VmoFrame* vmo_extractor_create_frame(VmoExtractor* extractor);

/* ---- Settings and camera controls (the value after each getter is its null-handle answer) ---- */

/* Copies a 3-channel picture as the composited output's background; 0, or -1. */
VMO_API int32_t vmo_extractor_set_background(VmoExtractor* extractor, VmoImage image);
VMO_API int32_t vmo_extractor_set_internal_flag(VmoExtractor* extractor, const char* module, const char* flag,
                                                int32_t value);                           /* -1 */
VMO_API int32_t vmo_extractor_get_internal_flag(VmoExtractor* extractor, const char* module, const char* flag); /* -1 */
VMO_API bool vmo_extractor_get_mode(VmoExtractor* extractor);                             /* false */
VMO_API void vmo_extractor_set_mode(VmoExtractor* extractor, bool mode);
VMO_API int32_t vmo_extractor_get_width(VmoExtractor* extractor);                         /* -1 */
VMO_API int32_t vmo_extractor_get_height(VmoExtractor* extractor);                        /* -1 */
VMO_API int32_t vmo_extractor_set_drop_shadow(VmoExtractor* extractor, int32_t on);       /* -1 */
VMO_API void vmo_extractor_set_single_user(VmoExtractor* extractor, int32_t on);
VMO_API int32_t vmo_extractor_get_single_user(VmoExtractor* extractor);                   /* 0 */
/* 0 done, -1 refused (colour engine, or turning on without single-user mode), -2 null. */
VMO_API int32_t vmo_extractor_set_fading_mode(VmoExtractor* extractor, int32_t mode);
VMO_API int32_t vmo_extractor_get_fading_mode(VmoExtractor* extractor);                   /* -1 */
VMO_API int32_t vmo_extractor_set_shift(VmoExtractor* extractor, int32_t shift);          /* -2 */
VMO_API int32_t vmo_extractor_get_shift(VmoExtractor* extractor);                         /* 0 */
/* The camera's display name, owned by the extractor until it starts again. */
VMO_API const char* vmo_extractor_get_name(VmoExtractor* extractor);                      /* null */
VMO_API int32_t vmo_extractor_get_camera_angle(VmoExtractor* extractor);                  /* -1 */
VMO_API int32_t vmo_extractor_set_camera_angle(VmoExtractor* extractor, int32_t angle);   /* -1 */
VMO_API int32_t vmo_extractor_set_mirror(VmoExtractor* extractor, int32_t mirror);        /* -1 */
VMO_API int32_t vmo_extractor_set_pause(VmoExtractor* extractor, int32_t pause);          /* 0 */
VMO_API int32_t vmo_extractor_get_pause(VmoExtractor* extractor);                         /* 1 */
VMO_API void vmo_extractor_set_duty_cycle(VmoExtractor* extractor, int32_t percent);
VMO_API int32_t vmo_extractor_get_duty_cycle(VmoExtractor* extractor);                    /* 0 */
/* 0 turns the cap off and keeps the rate; any other value turns it on at that rate. */
VMO_API void vmo_extractor_set_cap_fps(VmoExtractor* extractor, int32_t fps);
VMO_API int32_t vmo_extractor_get_cap_fps(VmoExtractor* extractor);                       /* 0 */
VMO_API float vmo_extractor_get_fps(VmoExtractor* extractor);                             /* 0 */
VMO_API float vmo_extractor_get_camera_capture_fps(VmoExtractor* extractor);              /* 0 */
VMO_API void vmo_extractor_set_feedback(VmoExtractor* extractor, int32_t on);
VMO_API int32_t vmo_extractor_get_feedback(VmoExtractor* extractor);                      /* 0 */
VMO_API void vmo_extractor_click_user(VmoExtractor* extractor, int32_t x, int32_t y);
VMO_API float vmo_extractor_get_color_fx(VmoExtractor* extractor);                        /* 0 */
VMO_API float vmo_extractor_get_color_fy(VmoExtractor* extractor);                        /* 0 */
VMO_API void vmo_extractor_set_emitter(VmoExtractor* extractor, bool on);
VMO_API void vmo_extractor_set_ir_auto_exposure(VmoExtractor* extractor, bool on);
VMO_API int32_t vmo_extractor_get_camera_error_code(VmoExtractor* extractor);             /* 0 */

/* ---- Dump recording ---- */

/* Records the next `frames` camera frames of a running extractor into the file at path (replaced),
 * with a snapshot of the current result and the camera's set-up data. Returns once the snapshot frame
 * was borrowed (at most a few seconds) and the recording threads run. Ignored (logged) while a
 * recording is in progress, and for a null extractor or path. Replay the file with the option "-d". */
VMO_API void vmo_extractor_dump(VmoExtractor* extractor, const char* path, int frames);

/* ---- Background effects ---- */

/* An effect composes a lent frame's person (colorOut where alphaOut marks it) over a background into
 * a caller's 3- or 4-channel picture of the frame's output size. Handles belong to the caller until
 * vmo_effect_destroy; one thread applies an effect at a time. */
typedef struct VmoEffect VmoEffect;

/* Frame 0 of a recording ("RAW"/"BGR" and "RAW"/"Z") hides the person where the scene is nearer. */
VMO_API VmoEffect* vmo_effect_create_depth_background(const char* path);
/* The person between a background image and a four-channel 8-bit layer; both of the picture's size. */
VMO_API VmoEffect* vmo_effect_create_two_layer(const char* background_path, const char* layer_path);
VMO_API VmoEffect* vmo_effect_create_green_mask(void);
/* A relative path is taken from the running program's folder. */
VMO_API VmoEffect* vmo_effect_create_image_background(const char* path);
VMO_API VmoEffect* vmo_effect_create_black_white(void);
VMO_API VmoEffect* vmo_effect_create_color_aura(void);
/* A negative kernel size is taken from the first picture: width x width_ratio, made odd. */
VMO_API VmoEffect* vmo_effect_create_blur_background(int kernel_size, double sigma_x, double sigma_y,
                                                     float width_ratio);
VMO_API VmoEffect* vmo_effect_create_color_decimate(void);
/* 0 done; -1 null effect, frame or picture memory; -2 channels not 3 or 4; -3 the picture's size is
 * not the frame's output size, or an image of the effect does not fit it. The picture is untouched
 * unless 0 is returned. */
VMO_API int32_t vmo_effect_apply(VmoEffect* effect, VmoFrame* frame, VmoImage image);
VMO_API void vmo_effect_destroy(VmoEffect* effect);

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

/* ---- User-driven gain and exposure ---- */

/* Whether the camera lets its gain and exposure follow the extracted user; false for a null or
 * replaying extractor. */
VMO_API bool vmo_extractor_check_user_auto_ge_support(VmoExtractor* extractor);
/* A non-zero max exposure switches the feature on with that exposure ceiling (true when the camera
 * took it); 0 switches it off and gives the camera its own metering back (true). */
VMO_API bool vmo_extractor_set_user_auto_ge(VmoExtractor* extractor, int32_t max_exposure);
/* 1 while the feature is on, else 0 (also for a null extractor). */
VMO_API int32_t vmo_extractor_get_user_auto_ge(VmoExtractor* extractor);

/* ---- Key-colour pictures (planar YUV 4:2:0 with the background keyed out) ---- */

typedef struct VmoZDecoder VmoZDecoder;

/* Encodes a frame lent by this extractor into caller planes: Y width x height, U and V
 * (width / 2) x (height / 2). A request smaller than the extractor's output is a centred crop
 * (other aspect ratio) or a resize (same ratio). Nothing is written for a larger request, odd or
 * non-positive sizes (below 16 too: the key block must fit), or a null handle or plane. */
VMO_API void vmo_extractor_zencode_frame(VmoExtractor* extractor, VmoFrame* frame, uint8_t* y, uint8_t* u,
                                         uint8_t* v, int32_t width, int32_t height);
/* An empty decoder; one thread at a time may use it. */
VMO_API VmoZDecoder* vmo_zdecoder_create(void);
/* Colour and alpha from a key-colour picture, lent until vmo_frame_destroy. A picture without the
 * keyed top-left block (side marker_size, 16 from this library's encoder) is fully opaque. Null for a
 * null decoder and for refused input (null planes, odd or non-positive sizes, a marker outside
 * 0..min(width, height)). */
VMO_API VmoFrame* vmo_zdecoder_decode(VmoZDecoder* decoder, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                      int32_t marker_size, int32_t width, int32_t height);
/* Frees the decoder and its frames. Refused (logged, handle left valid) while a decoded frame has
 * not been given back. A null decoder is ignored. */
VMO_API void vmo_zdecoder_destroy(VmoZDecoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* VMO_API_H */
