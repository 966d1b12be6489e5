/* The live-event C interface of the media engine. */
#ifndef TESSIVO_MEDIACORE_API_H
#define TESSIVO_MEDIACORE_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes: 0 broadcast started (text = stream id), 1 ended, 2 error (text = message), 3 stop event.
   The text is valid during the call only. */
typedef void (*vmo_callback_t)(int code, const char* text);

/* Created by vmo_login and freed by vmo_session_end together with its strings, except two: `uuid`
   points at a literal, and `password` is borrowed during login and null afterwards. `cookie` and
   `proxy_url` start null and are filled in by requests. */
typedef struct vmo_session {
  char* cookie;
  char* username;
  char* password;
  char* full_name;
  char* api_url;
  const char* uuid;
  int panelWindowId;
  char* remote_token;
  char* xmpp_server;
  char* proxy_url;
  int proxy_port;
  vmo_callback_t cb;
} vmo_session;

/* The strings are malloc copies owned by the event, and each may be null. */
typedef struct vmo_event {
  char* id;
  char* name;
  void* reserved;
  char* url;
} vmo_event;

typedef struct vmo_event_enumeration {
  /* At most 19 slots are filled, from index 0, so a null pointer follows the last event. */
  vmo_event* events[20];
  uint32_t count;
} vmo_event_enumeration;

vmo_session* vmo_login(const char* api_url, const char* username, const char* password, const char* token,
                       int* error, vmo_callback_t cb);
void vmo_session_end(vmo_session** session);
vmo_event_enumeration* vmo_enumerate_events(vmo_session* session);
int vmo_start_stream(vmo_session* session, vmo_event* event);
vmo_event* vmo_new_stream(vmo_session* session);
int vmo_stop_stream(vmo_session* session, vmo_event** event, int notify);
/* The caller frees the result with free. */
char* vmo_get_xml_element(const char* xml, const char* name);
void vmo_session_set_panel(vmo_session* session, int panel);
int vmo_session_get_state(vmo_session* session);
void vmo_session_handle_callback(vmo_session* session, int code, const char* text);
vmo_event_enumeration* vmo_event_enumeration_create(void);
/* The returned event belongs to the enumeration and must not be destroyed separately. */
vmo_event* vmo_event_enumeration_add(vmo_event_enumeration* enumeration, const char* id, const char* name,
                                     const char* url);
void vmo_event_enumeration_destroy(vmo_event_enumeration** enumeration);
vmo_event* vmo_event_create(const char* id, const char* name, const char* url);
void vmo_event_set_url(vmo_event* event, const char* url);
void vmo_destroy_event(vmo_event** event);

#ifdef __cplusplus
}
#endif

#endif
