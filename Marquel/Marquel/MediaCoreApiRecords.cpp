// The live-event C interface's records, XML element lookup and callback path.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppInfoWin.h"
#include "DorrantLiveProxyBridge.h"
#include "MediaCoreApi.h"
#include "MediaCoreApiInternal.h"

namespace {
constexpr uint32_t kMaxEvents = 19;

// Keeps a missing string (null) distinct from an empty one.
char* dupOrNull(const char* s) { return s ? strdup(s) : nullptr; }
}  // namespace

namespace vmoapi {

// The caller releases the result with xmlFreeDoc. The size test comes before the cast to int, so
// the length cannot overflow it.
xmlDocPtr parseAnswer(const char* text) {
  if (!text) return nullptr;
  const size_t len = std::strlen(text);
  if (len > kMaxAnswerBytes) return nullptr;
  // No network, no entity substitution and no DTD loading; a document carrying a DTD is refused
  // so that no entity declared in it can expand.
  xmlDocPtr doc = xmlReadMemory(text, int(len), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                      XML_PARSE_NOWARNING);
  if (!doc) return nullptr;
  // The root test lets callers such as vmo_enumerate_events use the root without checking it
  // again.
  if (doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

// Looks at direct children only, so a deeper element of that name is not found. The node belongs
// to the document and is gone after xmlFreeDoc.
xmlNodePtr childNamed(xmlDocPtr doc, const char* name) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0) return n;
  }
  return nullptr;
}

// An empty element gives an empty string, so null means only that the element is absent or memory
// ran out. The copy outlives the document.
char* childText(xmlDocPtr doc, const char* name) {
  xmlNodePtr n = childNamed(doc, name);
  if (!n) return nullptr;
  xmlChar* content = xmlNodeGetContent(n);
  char* out = strdup(content ? reinterpret_cast<const char*>(content) : "");
  xmlFree(content);
  return out;
}

}  // namespace vmoapi

// The bridge methods turn engine events into the callback codes 0 to 3. The text points into the
// by-value parameter, so a callback that wants to keep it must copy it.
void DorrantLiveProxyBridge::BroadcastStarted(std::string streamId) {
  vmo_session_handle_callback(session_, 0, streamId.c_str());
}
void DorrantLiveProxyBridge::BroadcastEnded() { vmo_session_handle_callback(session_, 1, ""); }
void DorrantLiveProxyBridge::BroadcastError(std::string error) {
  vmo_session_handle_callback(session_, 2, error.c_str());
}
void DorrantLiveProxyBridge::StopEvent() { vmo_session_handle_callback(session_, 3, ""); }

extern "C" {

char* vmo_get_xml_element(const char* xml, const char* name) {
  if (!xml || !name) return nullptr;
  xmlDocPtr doc = vmoapi::parseAnswer(xml);
  if (!doc) return nullptr;
  char* out = vmoapi::childText(doc, name);
  xmlFreeDoc(doc);
  return out;
}

void vmo_session_set_panel(vmo_session* session, int panel) {
  if (!session) return;
  session->panelWindowId = panel;
  theApp.SetControlPanelHwnd(panel);
}

// The session is ignored, and may be null, because the state is that of the one engine object.
int vmo_session_get_state(vmo_session*) { return theApp.getState(); }

// Passes an empty string in place of null, so callbacks need no null test; without a session or
// callback the event is dropped.
void vmo_session_handle_callback(vmo_session* session, int code, const char* text) {
  std::fputs("Callback handler\n", stdout);
  if (session && session->cb) session->cb(code, text ? text : "");
}

vmo_event_enumeration* vmo_event_enumeration_create(void) {
  return static_cast<vmo_event_enumeration*>(std::calloc(1, sizeof(vmo_event_enumeration)));
}

// Returns null when the list is full or memory runs out. The count grows only once the event
// exists, so the used slots have no gaps.
vmo_event* vmo_event_enumeration_add(vmo_event_enumeration* enumeration, const char* id, const char* name,
                                     const char* url) {
  if (!enumeration || enumeration->count >= kMaxEvents) return nullptr;
  vmo_event* e = vmo_event_create(id, name, url);
  if (!e) return nullptr;
  enumeration->events[enumeration->count++] = e;
  return e;
}

void vmo_event_enumeration_destroy(vmo_event_enumeration** enumeration) {
  if (!enumeration || !*enumeration) return;
  vmo_event_enumeration* en = *enumeration;
  // The second bound keeps the loop inside the array even if a caller has changed the public
  // count.
  for (uint32_t i = 0; i < en->count && i < 20; ++i) vmo_destroy_event(&en->events[i]);
  std::free(en);
  *enumeration = nullptr;
}

// Copies its arguments, so the caller keeps its own strings.
vmo_event* vmo_event_create(const char* id, const char* name, const char* url) {
  auto* e = static_cast<vmo_event*>(std::calloc(1, sizeof(vmo_event)));
  if (!e) return nullptr;
  e->id = dupOrNull(id);
  e->name = dupOrNull(name);
  e->url = dupOrNull(url);
  return e;
}

// `url` must not be the event's current url, because the old string is freed before the new one is
// copied. Null clears it.
void vmo_event_set_url(vmo_event* event, const char* url) {
  if (!event) return;
  std::free(event->url);
  event->url = dupOrNull(url);
}

// Clears the caller's pointer, so a second call through it does nothing.
void vmo_destroy_event(vmo_event** event) {
  if (!event || !*event) return;
  std::free((*event)->id);
  std::free((*event)->url);
  std::free((*event)->name);
  std::free(*event);
  *event = nullptr;
}

}  // extern "C"
