// The live-event C interface's records, XML lookup and callback path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DorrantLiveProxyBridge.h"
#include "MediaCoreApi.h"

namespace {

std::vector<std::pair<int, std::string>> gCalls;
// The text becomes a std::string, so a null pointer would be undefined behaviour; reports without
// a text must arrive with an empty string.
void recordCall(int code, const char* text) { gCalls.emplace_back(code, text); }

TEST(LiveEventRecords, EnumerationHoldsAtMostNineteen) {
  vmo_event_enumeration* en = vmo_event_enumeration_create();
  ASSERT_NE(en, nullptr);
  for (int i = 0; i < 19; ++i) {
    const std::string id = std::to_string(i);
    ASSERT_NE(vmo_event_enumeration_add(en, id.c_str(), "n", ""), nullptr) << i;
  }
  EXPECT_EQ(vmo_event_enumeration_add(en, "x", "n", ""), nullptr);
  EXPECT_EQ(en->count, 19u);
  EXPECT_STREQ(en->events[18]->id, "18");
  // Destroy takes the address of the pointer so that it can set it to null, which leaves the
  // second call nothing to free.
  vmo_event_enumeration_destroy(&en);
  EXPECT_EQ(en, nullptr);
  vmo_event_enumeration_destroy(&en);  // a null enumeration is left alone
  EXPECT_EQ(vmo_event_enumeration_add(nullptr, "a", "b", "c"), nullptr);
}

TEST(LiveEventRecords, EventCopiesAndDestroys) {
  std::string id = "e1";
  vmo_event* e = vmo_event_create(id.c_str(), "Name", "");
  // Changing the caller's string shows that the event holds its own copy.
  id[0] = 'X';
  EXPECT_STREQ(e->id, "e1");
  vmo_event_set_url(e, "http://u");
  EXPECT_STREQ(e->url, "http://u");
  vmo_event_set_url(nullptr, "x");
  vmo_destroy_event(&e);
  EXPECT_EQ(e, nullptr);
  vmo_destroy_event(&e);
  vmo_destroy_event(nullptr);
}

// A null result means no answer, while an empty element gives an empty string. The documents with
// a DOCTYPE are refused whole, whether the entity points to a file or nests: a is 10 letters, b is
// 100 and c is 1000, so the name would grow to 3000.
TEST(LiveEventRecords, XmlElementLookupRefusesUnsafeOrBadText) {
  struct Case {
    const char* xml;
    const char* name;
    const char* want;  // null: no result
  } cases[] = {
      {"<r><status>SUCCESS</status><name>A</name></r>", "name", "A"},
      {"<r><status>SUCCESS</status><name/></r>", "name", ""},
      {"<r><status>SUCCESS</status></r>", "username", nullptr},
      {"Error: Invalid credentials", "status", nullptr},
      {"", "status", nullptr},
      {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><name>&x;</name></r>", "name", nullptr},
      {"<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r><name>&c;&c;&c;</name></r>",
       "name", nullptr},
      {nullptr, "name", nullptr},
      {"<r><name>A</name></r>", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char* got = vmo_get_xml_element(c.xml, c.name);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << (c.xml ? c.xml : "(null)");
    } else {
      ASSERT_NE(got, nullptr) << c.xml;
      EXPECT_STREQ(got, c.want);
    }
    // The result belongs to the caller and is released with free(), which accepts null.
    std::free(got);
  }
  const std::string huge = "<r><name>" + std::string(2 << 20, 'a') + "</name></r>";
  EXPECT_EQ(vmo_get_xml_element(huge.c_str(), "name"), nullptr);
}

// The bridge works on the session it was given, so a callback set after construction is used. The
// four reports carry codes 0 to 3; the low disk warning and UeConnected() add no call.
TEST(LiveEventRecords, BridgeTurnsFourReportsIntoCallbacks) {
  vmo_session session{};
  DorrantLiveProxyBridge bridge(&session);
  testing::internal::CaptureStdout();
  bridge.BroadcastStarted("id9");  // no callback set: nothing called
  session.cb = recordCall;
  gCalls.clear();
  bridge.BroadcastStarted("id9");
  bridge.BroadcastEnded();
  bridge.BroadcastError("boom");
  bridge.StopEvent();
  bridge.LowDiskWarning();
  EXPECT_FALSE(bridge.UeConnected());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<std::pair<int, std::string>> want{{0, "id9"}, {1, ""}, {2, "boom"}, {3, ""}};
  EXPECT_EQ(gCalls, want);
  size_t lines = 0;
  for (size_t p = 0; (p = out.find("Callback handler\n", p)) != std::string::npos; ++p) ++lines;
  // Five lines match the five calls to the four reporting methods, the first made before a
  // callback was set.
  EXPECT_EQ(lines, 5u);
}

}  // namespace
