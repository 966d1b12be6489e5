// XML property lists through libxml2.
#include "PropertyList.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Zorvid {

// Turns an XML property list into a tree of PlistValue and such a tree back into a file. Reading
// loads the bytes, lets libxml2 build a document and has parse copy it recursively into values;
// writing checks the texts first, lets emit build a document and touches the disk only once that
// is serialised in memory. Dictionaries are vectors searched from the front, so entries keep their
// order through a read and a write. The pointer find returns points into that vector, so a later
// set or erase may leave it dangling. No state is kept between calls.
const PlistValue* PlistValue::find(const std::string& key) const {
  for (const auto& e : entries)
    if (e.first == key) return &e.second;
  return nullptr;
}

void PlistValue::set(const std::string& key, PlistValue value) {
  for (auto& e : entries) {
    if (e.first == key) {
      // Replacing in place keeps the entry's position, and keeps keys unique as long as entries
      // are added through set.
      e.second = std::move(value);
      return;
    }
  }
  entries.emplace_back(key, std::move(value));
}

bool PlistValue::erase(const std::string& key) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first == key) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

namespace PropertyList {

namespace {

// The outermost value has depth 0, so depth 32 is still accepted and 33 fails the whole file. This
// bounds the recursion of parse, and so that of allText and emit on a tree that was read.
constexpr int kMaxDepth = 32;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

// Accepts null, so callers can pass a missing root or child without a check of their own.
bool is(const xmlNode* n, const char* name) { return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0; }

std::string textOf(const xmlNode* n) {
  // libxml2 returns a newly allocated copy that the caller must release with xmlFree, hence the
  // owning pointer.
  std::unique_ptr<xmlChar, XmlFree> c(xmlNodeGetContent(n));
  return c ? std::string(reinterpret_cast<const char*>(c.get())) : std::string();
}

// Steps over the whitespace and comments between elements, starting with `n` itself; callers pass
// `c->next` to advance. Null means no element is left.
const xmlNode* nextElement(const xmlNode* n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

// One bad value anywhere makes the whole parse fail: each level passes nullopt up, so a caller
// never gets a partial tree.
std::optional<PlistValue> parse(const xmlNode* n, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  PlistValue v;
  if (is(n, "dict")) {
    v.kind = PlistValue::Kind::Dictionary;
    // Keys and values are alternating siblings, so each round consumes two elements: a key and the
    // element after it. A key with nothing after it fails the parse.
    for (const xmlNode* c = nextElement(n->children); c; c = nextElement(c->next)) {
      if (!is(c, "key")) return std::nullopt;
      const xmlNode* value = nextElement(c->next);
      if (!value) return std::nullopt;
      auto parsed = parse(value, depth + 1);
      if (!parsed) return std::nullopt;
      // A key that occurs twice keeps its first position and takes its last value, because set
      // replaces.
      v.set(textOf(c), std::move(*parsed));
      // Moves on to the value so that the loop's step lands on the next key; without it the value
      // itself would be tested as a key. The key's text has to be read before this.
      c = value;
    }
  } else if (is(n, "array")) {
    v.kind = PlistValue::Kind::Array;
    for (const xmlNode* c = nextElement(n->children); c; c = nextElement(c->next)) {
      auto parsed = parse(c, depth + 1);
      if (!parsed) return std::nullopt;
      v.items.push_back(std::move(*parsed));
    }
  } else if (is(n, "string")) {
    v.kind = PlistValue::Kind::String;
    v.string = textOf(n);
  } else if (is(n, "integer")) {
    v.kind = PlistValue::Kind::Integer;
    std::string t = textOf(n);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long x = std::strtoll(t.c_str(), &end, 10);
    // An element without digits leaves `end` at the start; 9223372036854775808, one above the
    // largest 64-bit value, gives ERANGE. Both fail the parse.
    if (end == t.c_str() || errno == ERANGE) return std::nullopt;
    v.integer = x;
  } else if (n && n->type == XML_ELEMENT_NODE) {
    v.kind = PlistValue::Kind::Other;  // real, date, data, true, false: kept as unknown
  } else {
    return std::nullopt;
  }
  return v;
}

void emit(xmlNode* parent, const PlistValue& v) {
  switch (v.kind) {
    case PlistValue::Kind::Dictionary: {
      xmlNode* d = xmlNewChild(parent, nullptr, BAD_CAST "dict", nullptr);
      for (const auto& [key, value] : v.entries) {
        // xmlNewTextChild escapes characters such as & and <, while xmlNewChild expects content
        // that is already escaped. Keys and strings may hold either character, so they need the
        // former.
        xmlNewTextChild(d, nullptr, BAD_CAST "key", BAD_CAST key.c_str());
        emit(d, value);
      }
      break;
    }
    case PlistValue::Kind::Array: {
      xmlNode* a = xmlNewChild(parent, nullptr, BAD_CAST "array", nullptr);
      for (const auto& item : v.items) emit(a, item);
      break;
    }
    case PlistValue::Kind::String: xmlNewTextChild(parent, nullptr, BAD_CAST "string", BAD_CAST v.string.c_str()); break;
    case PlistValue::Kind::Integer:
      xmlNewTextChild(parent, nullptr, BAD_CAST "integer", BAD_CAST std::to_string(v.integer).c_str());
      break;
    case PlistValue::Kind::Other: xmlNewChild(parent, nullptr, BAD_CAST "string", nullptr); break;
  }
}

// write may take only part of the buffer, so this loops until the rest is out and retries when a
// signal interrupts it.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool isText(const std::string& utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    uint32_t cp;
    size_t len;
    // The lead byte gives the sequence length and the first bits of the code point; a stray
    // continuation byte such as 0x80 matches no case and is refused.
    if (c < 0x80) cp = c, len = 1;
    else if ((c & 0xe0) == 0xc0) cp = c & 0x1f, len = 2;
    else if ((c & 0xf0) == 0xe0) cp = c & 0x0f, len = 3;
    else if ((c & 0xf8) == 0xf0) cp = c & 0x07, len = 4;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and what XML 1.0's Char production leaves out.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length: the bytes c0 80 decode to 0 with length 2, below 0x80, and are
    // refused as overlong.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff) return false;
    // This also refuses an embedded NUL, at which the c_str() calls in emit would cut the text
    // short.
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
    i += len;
  }
  return true;
}

namespace {

// Walks the whole tree, keys included, before write creates anything, so a refused text leaves no
// temporary file behind.
bool allText(const PlistValue& v) {
  if (v.kind == PlistValue::Kind::String && !isText(v.string)) return false;
  for (const auto& [key, value] : v.entries)
    if (!isText(key) || !allText(value)) return false;
  for (const auto& item : v.items)
    if (!allText(item)) return false;
  return true;
}

}  // namespace

std::optional<PlistValue> read(const std::string& path, std::string* problem) {
  auto bad = [&](std::string why) -> std::optional<PlistValue> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  if (problem) problem->clear();
  // Non-blocking, so a FIFO or a device in the store's place cannot hold the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A missing file is the one failure that leaves `problem` empty; callers tell "nothing stored
  // yet" from "unreadable" by that.
  if (fd < 0) return errno == ENOENT ? std::nullopt : bad(std::string("cannot be opened: ") + std::strerror(errno));
  struct stat st {};
  std::string bytes;
  std::string why;
  // The checks use the open descriptor, not the path, so they apply to the very file that is then
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "is not a regular file";
  else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) why = "is larger than " + std::to_string(kMaxFileBytes) + " bytes";
  if (why.empty()) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // If the file shrank after fstat, the end comes early and the unread tail of zero bytes is cut
    // off.
    bytes.resize(got);
  }
  ::close(fd);
  if (!why.empty()) return bad(why);
  if (bytes.empty()) return bad("is empty");
  // No network, no external DTD, no entity substitution: the file is data, nothing else.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return bad("is not XML");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!is(root, "plist")) return bad("is not a property list");
  const xmlNode* top = nextElement(root->children);
  if (!top) return bad("holds no value");
  auto value = parse(top, 0);
  if (!value) return bad("is not a well-formed property list");
  return value;
}

bool write(const std::string& path, const PlistValue& root) {
  if (!allText(root)) return false;
  std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(BAD_CAST "1.0"));
  if (!doc) return false;
  xmlCreateIntSubset(doc.get(), BAD_CAST "plist", BAD_CAST "-//Apple//DTD PLIST 1.0//EN",
                     BAD_CAST "http://www.apple.com/DTDs/PropertyList-1.0.dtd");
  xmlNode* plist = xmlNewNode(nullptr, BAD_CAST "plist");
  xmlNewProp(plist, BAD_CAST "version", BAD_CAST "1.0");
  // From here the document owns the node and its children, so DocFree releases them all.
  xmlDocSetRootElement(doc.get(), plist);
  emit(plist, root);
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc.get(), &mem, &size, "UTF-8", 1);
  std::unique_ptr<xmlChar, XmlFree> text(mem);
  if (!text || size <= 0) return false;

  const auto slash = path.find_last_of('/');
  // "store/a.plist" gives "store", "/a.plist" gives "/", and a bare "a.plist" gives ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  // The temporary file sits beside the target because rename is atomic only within one file
  // system. mkostemp replaces the X's in this buffer, so `tmp` then holds the real name.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The data must be synced before the rename; otherwise a crash could leave the new name on
  // incomplete contents.
  bool ok = writeAll(fd, reinterpret_cast<const char*>(text.get()), static_cast<size_t>(size)) && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself must survive a crash too.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so a directory that cannot be opened does not turn the
  // result into a failure.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace PropertyList
}  // namespace Zorvid
