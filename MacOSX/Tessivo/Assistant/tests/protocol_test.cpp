// Protocol builders and readers: port names, descriptions, formats, replies.
#include <gtest/gtest.h>

#include "AssistantMessages.h"
#include "WideText.h"

using namespace Zorvid;

TEST(AssistantProtocol, PortNames) {
  EXPECT_EQ(serverPortName(0), "com.velmorainc.cmio.Zorvid.Server0");
  EXPECT_EQ(clientPortName("", 1), "com.velmorainc.cmio.Zorvid.Client1");
  EXPECT_EQ(clientPortName("Zoom", 12), "com.velmorainc.cmio.Zorvid.Client_Zoom_12");
  // The name is recognised even with text in front of it, so the match is not tied to the start of
  // the string.
  EXPECT_TRUE(isClientPortName("x.com.velmorainc.cmio.Zorvid.Client_a_3"));
  EXPECT_FALSE(isClientPortName(serverPortName(4)));
}

TEST(AssistantProtocol, DescriptionsTravelAsFourByteUnits) {
  // Eight plain characters and one outside the 16-bit range: with a 32-bit wchar_t that is 9
  // units, so 36 bytes.
  const std::wstring text = L"Tessivo \U0001F4F7";
  auto data = Message::descriptionToData(text);
  EXPECT_EQ(data.size(), text.size() * 4);
  EXPECT_EQ(Message::descriptionFromData(data), text);
  // 5 bytes keep one character.
  EXPECT_EQ(Message::descriptionFromData({'T', 0, 0, 0, 'x'}), L"T");
  EXPECT_EQ(Message::descriptionFromData({}), L"");
}

TEST(AssistantProtocol, FormatsRoundTripAndBadEntriesAreSkipped) {
  const std::vector<WireFormat> formats = {{0x42475218, 1280, 720, "30/1"}, {0x4E563132, 640, 480, "15/1"}};
  xpc::Object array = Message::formatsToArray(formats);
  EXPECT_EQ(Message::formatsFromArray(array), formats);
  // Of the two extra entries the string is dropped, while the dictionary is kept although it has
  // only a width: 2 + 1 = 3 formats come back.
  array.append(xpc::Object::string("not a format"));
  xpc::Object wide = xpc::Object::dictionary();
  // 2^32 + 5 has 5 in its low 32 bits, and that is the width expected below.
  wide.set(Key::kWidth, xpc::Object::int64((1ll << 32) + 5));
  array.append(wide);
  auto back = Message::formatsFromArray(array);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].width, 5) << "the receiver keeps 32 bits";
  EXPECT_EQ(back[2].fps, "");
}

TEST(AssistantProtocol, RepliesThatAreNotDictionariesFail) {
  EXPECT_FALSE(Message::replyStatus(xpc::Object::error(xpc::ErrorCode::TimedOut)));
  xpc::Object d = xpc::Object::dictionary();
  // A dictionary without a status counts as a failure too, so success has to be stated.
  EXPECT_FALSE(Message::replyStatus(d));
  d.set(Key::kStatus, xpc::Object::boolean(true));
  EXPECT_TRUE(Message::replyStatus(d));
}

TEST(AssistantProtocol, BuildersCarryTheirKeys) {
  auto m = Message::setMirroring("/tessivo/video0", true, false);
  EXPECT_EQ(m.getInt64(Key::kMessage), 0x403);
  EXPECT_EQ(m.getString(Key::kDevice), "/tessivo/video0");
  EXPECT_TRUE(m.getBool(Key::kHMirror));
  EXPECT_FALSE(m.getBool(Key::kVMirror));
  auto c = Message::broadcasterCleared("/tessivo/video1");
  EXPECT_EQ(c.getInt64(Key::kMessage), 0x401);
  // The key has to be there with an empty value; comparing the string alone might not tell that
  // from a key left out.
  ASSERT_NE(c.find(Key::kBroadcaster), nullptr);
  EXPECT_EQ(c.getString(Key::kBroadcaster), "");
  auto r = Message::requestPort(false, "ignored");
  EXPECT_EQ(r.find(Key::kAppName), nullptr) << "a server sends no application name";
}

TEST(AssistantProtocol, WideTextConversionsReplaceWhatIsNotText) {
  // Seven bytes make three characters: one of a single byte, one of two (U+00E9) and one of four
  // (U+1F4F7).
  EXPECT_EQ(wideFromUtf8("a\xc3\xa9\xf0\x9f\x93\xb7"), L"a\u00e9\U0001F4F7");
  // The literal is split because a hex escape takes every hex digit after it, and b is one. The
  // lone 0xff becomes one U+FFFD and the text after it survives.
  EXPECT_EQ(wideFromUtf8("a\xff" "b"), L"a\ufffdb");
  // A surrogate on its own is no character, so it is written as U+FFFD, which is ef bf bd in
  // UTF-8.
  EXPECT_EQ(utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xd800))), "\xef\xbf\xbd");
  EXPECT_EQ(utf8FromWide(L"a\u00e9\U0001F4F7"), "a\xc3\xa9\xf0\x9f\x93\xb7");
}
