// Answer parsing shared by the live-event C interface's files.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace vmoapi {
// Answers above this size are refused.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// The answer as a document with a root element, or null: not XML, too large or carrying a DTD.
xmlDocPtr parseAnswer(const char* text);
// First child element of the root with that name, or null.
xmlNodePtr childNamed(xmlDocPtr doc, const char* name);
// A malloc copy of that child's content, or null when there is no such child.
char* childText(xmlDocPtr doc, const char* name);

// Whether a request to this address may carry the credentials and the cookie.
bool carriesSecrets(const char* url);
// Time-outs of every request, in milliseconds.
void setRequestTimeouts(long connectMs, long totalMs);
// Finds a proxy for a URL whose host did not resolve: scheme, host and port. Default: none.
using ProxyLookup = bool (*)(const char* url, std::string& scheme, std::string& host, int& port);
void setProxyLookup(ProxyLookup lookup);
}  // namespace vmoapi
