// Answer parsing shared by the live-event C interface's files.
#pragma once

#include <libxml/tree.h>

#include <cstddef>

namespace vmoapi {
// Answers above this size are refused.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// The answer as a document with a root element, or null: not XML, too large or carrying a DTD.
xmlDocPtr parseAnswer(const char* text);
// First child element of the root with that name, or null.
xmlNodePtr childNamed(xmlDocPtr doc, const char* name);
// A malloc copy of that child's content, or null when there is no such child.
char* childText(xmlDocPtr doc, const char* name);
}  // namespace vmoapi
