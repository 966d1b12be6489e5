// The live-event C interface's requests: login, event list, stream start and stop.
#include <curl/curl.h>
#include <libxml/xpath.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppInfoWin.h"
#include "DorrantLiveProxyBridge.h"
#include "MediaCoreApi.h"
#include "MediaCoreApiInternal.h"

namespace {

// A request loads both limits once while setting up its handle, so a change through
// setRequestTimeouts reaches the next request and not one already running.
std::atomic<long> gConnectMs{10000};
std::atomic<long> gTotalMs{30000};
std::atomic<vmoapi::ProxyLookup> gProxyLookup{nullptr};
// Owned here: vmo_login replaces it and vmo_session_end deletes it. It is built from a session
// pointer, so it must be gone before that session is freed.
DorrantLiveProxyBridge* gBridge = nullptr;

struct Answer {
  std::string text;
  bool overflow = false;
};

// libcurl may call this several times for one transfer, so the text grows piece by piece. The
// limit is tested before appending: with 1,048,000 bytes held, a piece of 1,000 would pass
// 1,048,576 and is refused whole.
size_t api_response_callback(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  const size_t n = size * count;
  if (a->text.size() + n > vmoapi::kMaxAnswerBytes) {
    a->overflow = true;
    return 0;  // aborts the transfer
  }
  a->text.append(data, n);
  return n;
}

struct UrlParts {
  std::string scheme, host;
};

// Uses libcurl's own URL parser, so the checks on scheme and host see the address much as the
// transfer will. The chain stops at the first failure and leaves the remaining pointers null,
// which curl_free accepts; `parts` is written only on success.
bool splitUrl(const std::string& url, UrlParts& parts) {
  CURLU* u = curl_url();
  if (!u) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    parts.scheme = scheme;
    parts.host = host;
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

// Credentials and the cookie only travel encrypted or stay on this machine.
bool mayCarrySecrets(const UrlParts& p) {
  // Plain http to localhost passes, plain http to another host does not. The IPv6 loopback is
  // compared with its brackets because libcurl returns the host in that form.
  return p.scheme == "https" || p.host == "127.0.0.1" || p.host == "localhost" || p.host == "[::1]";
}

// A host with an optional port, nothing else (no path, user part or control characters).
bool isHostPort(const std::string& s) {
  if (s.empty() || s.size() > 260) return false;
  // "media-1:1935" splits into "media-1" and "1935"; without a colon the whole text is the host. A
  // second colon lands in the port part and fails the digit test, so IPv6 literals are refused.
  const size_t colon = s.find(':');
  const std::string host = s.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host) {
    // The cast matters: passing a negative char to isalnum is undefined behaviour.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  if (colon == std::string::npos) return true;
  const std::string port = s.substr(colon + 1);
  // Five digits at most keep strtol far from overflow; the range test below then turns away 0 and
  // values such as 70000.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const long n = std::strtol(port.c_str(), nullptr, 10);
  return n > 0 && n <= 65535;
}

// Escapes a value for a form body: "a&b" becomes "a%26b", so it cannot start a second field. A
// length of 0 makes libcurl measure the text itself, and a failed escape gives an empty value.
std::string formValue(const char* text) {
  char* e = curl_easy_escape(nullptr, text, 0);
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

// Runs one transfer, a GET when `body` is null and a POST otherwise. The result is a malloc copy
// the caller frees, or null for a bad URL, a failed transfer, an oversized answer or a status
// outside 200 to 299; an empty 2xx answer is an empty string, not null. A null session sends no
// credentials and stores nothing. With a session, the call may also fill in its cookie and proxy.
char* request(const std::string& url, vmo_session* session, const char* body) {
  UrlParts parts;
  if (!splitUrl(url, parts) || (parts.scheme != "http" && parts.scheme != "https")) return nullptr;
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  Answer answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Setting this option turns on the handle's cookie engine, which the CURLINFO_COOKIELIST read
  // further down depends on.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so the secrets go only to the address that was checked; the 3xx
  // status then fails the request.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
  // with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, gConnectMs.load());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, gTotalMs.load());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, api_response_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  bool ok = true;
  if (session && mayCarrySecrets(parts)) {
    // The cookie wins over the password. During login there is normally no cookie yet, so Basic
    // authentication is used; afterwards vmo_login has cleared the password and the cookie is the
    // only credential left.
    if (session->cookie) {
      ok = curl_easy_setopt(h, CURLOPT_COOKIE, session->cookie) == CURLE_OK;
    } else if (session->username && session->password) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_USERNAME, session->username);
      curl_easy_setopt(h, CURLOPT_PASSWORD, session->password);
    }
  }
  // A proxy that an earlier request of this session found through the lookup below is used from
  // the start.
  if (session && session->proxy_url) {
    curl_easy_setopt(h, CURLOPT_PROXY, session->proxy_url);
    curl_easy_setopt(h, CURLOPT_PROXYPORT, long(session->proxy_port));
  }
  // libcurl takes its own copy of the body, and setting it is also what makes the request a POST.
  if (body) curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body);
  // If the cookie could not be set, nothing is sent, rather than a request without it.
  CURLcode rc = ok ? curl_easy_perform(h) : CURLE_FAILED_INIT;
  // One retry at most, and only when the host name did not resolve. What the lookup returns is
  // range-checked first, and the proxy is remembered in the session even if the retry then fails.
  if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    std::string scheme, host;
    int port = 0;
    vmoapi::ProxyLookup lookup = gProxyLookup.load();
    if (lookup && lookup(url.c_str(), scheme, host, port) && (scheme == "http" || scheme == "https") &&
        !host.empty() && port > 0 && port <= 65535) {
      curl_easy_setopt(h, CURLOPT_PROXY, (scheme + "://" + host).c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPORT, long(port));
      if (session) {
        std::free(session->proxy_url);
        session->proxy_url = strdup(host.c_str());
        session->proxy_port = port;
      }
      // The handle still points at this same object, so it is emptied in place for the second
      // attempt.
      answer = Answer{};
      rc = curl_easy_perform(h);
    }
  }
  char* out = nullptr;
  // Only a 2xx answer is the server's word: an error page or a redirect may carry any body.
  long status = 0;
  if (rc == CURLE_OK && (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 ||
                         status > 299))
    rc = CURLE_HTTP_RETURNED_ERROR;
  if (rc == CURLE_OK && !answer.overflow) {
    ok = true;
    // The first cookie a session obtains is kept; later answers do not replace it.
    if (session && !session->cookie) {
      curl_slist* cookies = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) {
        ok = false;
      } else if (cookies) {
        // Netscape cookie line: the sixth and seventh tab-separated fields are name and value.
        std::string line = cookies->data, fields[7];
        size_t start = 0;
        int i = 0;
        // Leaves `i` at 6 when the seventh field ends the line, at 7 when more text follows, and
        // lower when fields are missing. A line whose last two fields are "sid" and "abc" stops at
        // 6 and is stored as "sid=abc".
        for (; i < 7; ++i) {
          const size_t tab = line.find('\t', start);
          fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
          if (tab == std::string::npos) break;
          start = tab + 1;
        }
        if (i >= 6) session->cookie = strdup((fields[5] + "=" + fields[6]).c_str());
        curl_slist_free_all(cookies);
      }
    }
    if (ok) out = strdup(answer.text.c_str());
  }
  curl_easy_cleanup(h);
  return out;
}


// The name is appended as it is, so api_url must already end in its separator. Both `s` and its
// api_url must be non-null; the callers check that.
char* apiRequest(vmo_session* s, const char* name, const char* body) {
  const std::string url = std::string(s->api_url) + name;
  return request(url, s, body);
}

// A null password marks the username as the session's own copy. Before that point both pointers
// belong to the caller of vmo_login, which is why the password is not freed here. The uuid is a
// string literal and is left alone too.
void freeSession(vmo_session* s) {
  std::free(s->cookie);
  if (!s->password) std::free(s->username);  // owned only after login
  std::free(s->full_name);
  std::free(s->api_url);
  std::free(s->remote_token);
  std::free(s->xmpp_server);
  std::free(s->proxy_url);
  std::free(s);
}

// Asks the load balancer on `server` which host should take the stream, then points the engine at
// it. "redirect=media-2:1935" yields "media-2:1935"; a trailing newline would fail the port check.
// Returns 1 when the engine starts broadcasting, otherwise 0.
int beginStream(vmo_session* session, vmo_event* event, const std::string& server) {
  // Checked before it is joined into a URL, so the text cannot bring in a path or user part.
  if (!isHostPort(server)) return 0;
  // No session is passed, so this plain http request carries neither cookie nor password.
  char* answer = request("http://" + server + "/loadbalancer", nullptr, nullptr);
  if (!answer) return 0;
  const std::string text = answer;
  std::free(answer);
  static const std::string kPrefix = "redirect=";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0 || text.size() == kPrefix.size()) return 0;
  const std::string streamServer = text.substr(kPrefix.size());
  if (!isHostPort(streamServer)) return 0;
  theApp.SetLiveInfo("", event->id, session->xmpp_server ? session->xmpp_server : "", streamServer,
                     "partyline");
  theApp.PrepareToBroadcast();
  return theApp.StartBroadcast(true) ? 1 : 0;
}

}  // namespace

namespace vmoapi {
void setRequestTimeouts(long connectMs, long totalMs) {
  gConnectMs = connectMs;
  gTotalMs = totalMs;
}
// A null lookup turns the proxy retry in request() off.
void setProxyLookup(ProxyLookup lookup) { gProxyLookup = lookup; }
bool carriesSecrets(const char* url) {
  UrlParts p;
  return url && splitUrl(url, p) && mayCarrySecrets(p);
}
}  // namespace vmoapi

extern "C" {

// On success the caller owns the session until vmo_session_end. On failure the result is null and
// *error is 0 for a missing argument or a refused login, 3 when the request gave no answer, and 4
// for lack of memory or an exception. *error is not written on success.
vmo_session* vmo_login(const char* api_url, const char* username, const char* password, const char* token,
                       int* error, vmo_callback_t cb) {
  if (!error) return nullptr;
  if (!api_url || !username || !password) {
    *error = 0;
    return nullptr;
  }
  try {
    auto* s = static_cast<vmo_session*>(std::calloc(1, sizeof(vmo_session)));
    if (!s) {
      *error = 4;
      return nullptr;
    }
    s->api_url = strdup(api_url);
    // Borrowed from the caller for the login request only, where request() needs both for Basic
    // authentication.
    s->username = const_cast<char*>(username);
    s->password = const_cast<char*>(password);
    std::string body = "uuid=MediaCoreApi";
    if (token) body += "&token=" + formValue(token);
    char* answer = apiRequest(s, "login", body.c_str());
    if (!answer) {
      *error = 3;
      freeSession(s);
      return nullptr;
    }
    // The plain-text refusal is not XML; it becomes a null document and takes the same failure
    // path as a status other than SUCCESS.
    xmlDocPtr doc = std::strcmp(answer, "Error: Invalid credentials") == 0 ? nullptr : vmoapi::parseAnswer(answer);
    std::free(answer);
    char* status = doc ? vmoapi::childText(doc, "status") : nullptr;
    const bool success = status && std::strcmp(status, "SUCCESS") == 0;
    std::free(status);
    if (!success) {
      if (doc) xmlFreeDoc(doc);
      *error = 0;
      freeSession(s);
      return nullptr;
    }
    s->full_name = vmoapi::childText(doc, "name");
    // Replaces the borrowed pointer with an owned copy. Clearing the password further down then
    // tells freeSession that it may free this one.
    s->username = vmoapi::childText(doc, "username");
    s->xmpp_server = vmoapi::childText(doc, "xmpp-server");
    s->remote_token = vmoapi::childText(doc, "remote_auth");
    xmlFreeDoc(doc);
    // Set before the bridge is registered, so an engine event forwarded through the new bridge
    // finds the callback in place.
    s->cb = cb;
    s->panelWindowId = 0;
    s->uuid = "MediaCoreAPI";
    s->password = nullptr;
    theApp.InitMarquel();
    delete gBridge;
    gBridge = new DorrantLiveProxyBridge(s);
    theApp.RegisterCallbackInterface(gBridge);
    return s;
  } catch (...) {
    *error = 4;
    return nullptr;
  }
}

void vmo_session_end(vmo_session** session) {
  if (!session || !*session) return;
  try {
    vmo_session* s = *session;
    s->password = nullptr;
    // The engine is shut down and the bridge unregistered before either object is freed, because
    // the bridge holds the session pointer.
    theApp.CleanupMarquel();
    theApp.RegisterCallbackInterface(nullptr);
    delete gBridge;
    gBridge = nullptr;
    freeSession(s);
    *session = nullptr;
  } catch (...) {
  }
}

// The caller frees the list with vmo_event_enumeration_destroy. Null means a failure or an answer
// without events; the two are not told apart.
vmo_event_enumeration* vmo_enumerate_events(vmo_session* session) {
  if (!session || !session->api_url) return nullptr;
  try {
    char* answer = apiRequest(session, "enumerateevents", nullptr);
    xmlDocPtr doc = vmoapi::parseAnswer(answer);
    std::free(answer);
    if (!doc) return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // One status child other than SUCCESS rejects the answer, while an answer with no status child
    // is accepted.
    for (xmlNodePtr n = root->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), "status") != 0) continue;
      xmlChar* c = xmlNodeGetContent(n);
      const bool ok = c && std::strcmp(reinterpret_cast<const char*>(c), "SUCCESS") == 0;
      xmlFree(c);
      if (!ok) {
        xmlFreeDoc(doc);
        return nullptr;
      }
    }
    vmo_event_enumeration* en = nullptr;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    // Ids and names are separate lists matched by position: with three ids and two names, the
    // third event gets an empty name.
    xmlXPathObjectPtr ids = ctx ? xmlXPathEvalExpression(BAD_CAST "//events//event_id", ctx) : nullptr;
    xmlXPathObjectPtr names = ctx ? xmlXPathEvalExpression(BAD_CAST "//events//name", ctx) : nullptr;
    const int idCount = ids && ids->nodesetval ? ids->nodesetval->nodeNr : 0;
    const int nameCount = names && names->nodesetval ? names->nodesetval->nodeNr : 0;
    if (idCount > 0) en = vmo_event_enumeration_create();
    for (int i = 0; en && i < idCount && en->count < 19; ++i) {
      xmlChar* id = xmlNodeGetContent(ids->nodesetval->nodeTab[i]);
      xmlChar* name = i < nameCount ? xmlNodeGetContent(names->nodesetval->nodeTab[i]) : nullptr;
      vmo_event_enumeration_add(en, id ? reinterpret_cast<const char*>(id) : "",
                                name ? reinterpret_cast<const char*>(name) : "", "");
      xmlFree(id);
      xmlFree(name);
    }
    // The node sets point into the document, so they are released before it.
    if (names) xmlXPathFreeObject(names);
    if (ids) xmlXPathFreeObject(ids);
    if (ctx) xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return en;
  } catch (...) {
    return nullptr;
  }
}

// Returns 1 when the broadcast started, 0 when beginStream failed, and -1 for a bad argument, an
// unusable answer or one without a streaming server. The event stays the caller's, and its url may
// have changed even when the start fails.
int vmo_start_stream(vmo_session* session, vmo_event* event) {
  if (!session || !session->api_url || !event || !event->id) return -1;
  try {
    const std::string body = "id=" + formValue(event->id);
    char* answer = apiRequest(session, "startevent", body.c_str());
    std::printf("response: %s\n", answer ? answer : "(null)");
    xmlDocPtr doc = vmoapi::parseAnswer(answer);
    std::free(answer);
    if (!doc) return -1;
    if (char* url = vmoapi::childText(doc, "url")) {
      vmo_event_set_url(event, url);
      std::free(url);
    }
    char* server = vmoapi::childText(doc, "streaming_server");
    xmlFreeDoc(doc);
    if (!server) return -1;
    const std::string s = server;
    std::free(server);
    return beginStream(session, event, s);
  } catch (...) {
    return -1;
  }
}

// Sends "startevent" without a body and takes the event's id from the answer. The caller owns the
// returned event; if the stream does not start, the event is destroyed and null returned.
vmo_event* vmo_new_stream(vmo_session* session) {
  if (!session || !session->api_url) return nullptr;
  try {
    char* answer = apiRequest(session, "startevent", nullptr);
    std::printf("response: %s\n", answer ? answer : "(null)");
    xmlDocPtr doc = vmoapi::parseAnswer(answer);
    std::free(answer);
    if (!doc) return nullptr;
    char* id = vmoapi::childText(doc, "id");
    char* url = vmoapi::childText(doc, "url");
    char* server = vmoapi::childText(doc, "streaming_server");
    xmlFreeDoc(doc);
    vmo_event* e = id ? vmo_event_create(id, "Untitled Event", url ? url : "") : nullptr;
    const std::string s = server ? server : "";
    std::free(id);
    std::free(url);
    std::free(server);
    if (e && server && beginStream(session, e, s) == 1) return e;
    vmo_destroy_event(&e);
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

// The engine stops before the arguments are examined, so a null event still ends the broadcast
// although the result is -1. A non-zero `notify` also tells the server, whose answer does not
// affect the result. On success the event is destroyed and the caller's pointer cleared.
int vmo_stop_stream(vmo_session* session, vmo_event** event, int notify) {
  try {
    theApp.Stop(true);
    if (!event || !*event || !(*event)->id) return -1;
    if (notify && session && session->api_url) {
      const std::string body = "id=" + formValue((*event)->id);
      char* answer = apiRequest(session, "stopevent", body.c_str());
      std::printf("response: %s\n", answer ? answer : "(null)");
      std::free(answer);
    }
    vmo_destroy_event(event);
    return 1;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
