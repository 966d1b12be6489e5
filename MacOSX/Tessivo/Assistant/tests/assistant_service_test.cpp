// The assistant as a child process: registration, relay answers, peer checks, bad input,
// queries and notices, idle exit, stored devices and the application launch.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "assistant_fixture.h"
#include "zorvid/scaling.h"

using namespace zorvid_test;
using namespace Zorvid;
using xpc::Object;

namespace {

// A 4 x 2 BGR24 picture takes 4 x 3 = 12 bytes a line, so 24 bytes for the two lines. That is the
// surface size asked for here and the number of bytes written.
Object testFrame() {
  auto s = xpc::Surface::create(PixelFormatBGR24, 4, 2, 24);
  // The initializer gives three values and the language zeroes the other 21, so the frame's
  // content is fixed.
  uint8_t bytes[24] = {1, 2, 3};
  s->write(bytes, sizeof bytes);
  return s->createXPCObject();
}

// A raw connection to the service, for what well-behaved peers never send.
std::shared_ptr<xpc::Connection> rawService() {
  auto c = xpc::Connection::createService(kAssistantServiceName);
  c->resume();
  return c;
}

// Adds nothing to the shared fixture; a class of its own gives these tests their own suite name.
class AssistantService : public AssistantFixture {};

}  // namespace

// Servers and clients draw their numbers from one counter, which is why the names end in 0, 1 and
// 2 in order of registration. An empty application name is left out of the port name, while "App"
// appears in it.
TEST_F(AssistantService, RegistrationOrderAndDuplicateAddPort) {
  startAssistant();
  AssistantPeer server, client;
  ASSERT_TRUE(server.registerPeer(false));
  EXPECT_EQ(server.portName(), "com.velmorainc.cmio.Zorvid.Server0");
  ASSERT_TRUE(client.registerPeer(true, ""));
  EXPECT_EQ(client.portName(), "com.velmorainc.cmio.Zorvid.Client1");

  // Registration done by hand in its two steps: RequestPort issues a name to this connection, then
  // AddPort ties a listener's endpoint to that name.
  auto raw = rawService();
  Object r = raw->sendSync(Message::requestPort(true, "App"));
  const std::string name = r.getString(Key::kPort);
  EXPECT_EQ(name, "com.velmorainc.cmio.Zorvid.Client_App_2");
  auto l1 = xpc::Listener::createAnonymous();
  l1->resume();
  EXPECT_TRUE(Message::replyStatus(raw->sendSync(Message::addPort(name, l1->endpoint()))));
  // A second, fresh listener, so that the refusal below can only concern the name and not an
  // endpoint sent twice.
  auto l2 = xpc::Listener::createAnonymous();
  l2->resume();
  EXPECT_FALSE(Message::replyStatus(raw->sendSync(Message::addPort(name, l2->endpoint())))) << "the same name twice";
  // Nobody else can register a name that was issued to another connection.
  auto other = rawService();
  auto l3 = xpc::Listener::createAnonymous();
  l3->resume();
  EXPECT_FALSE(Message::replyStatus(other->sendSync(Message::addPort(client.portName(), l3->endpoint()))));
  // The first registrations stand.
  EXPECT_FALSE(Message::replyStatus(client.request(Message::listenerChange(true, "/none", client.portName()))));
  // A dictionary instead of an error object shows that the refused attempts on its name left the
  // client's own connection in service.
  EXPECT_EQ(client.request(Message::devices()).type(), xpc::Type::Dictionary);
}

// The broadcaster gets one status per frame, combined from the clients' answers: true with no
// clients, true when the single client agrees, false as soon as one of two declines.
TEST_F(AssistantService, RelayStatusWithoutClientsAndWithClientAnswers) {
  startAssistant();
  AssistantPeer server;
  ASSERT_TRUE(server.registerPeer(false));
  const std::string device = createBroadcastDevice(server);
  EXPECT_TRUE(Message::replyStatus(server.request(Message::frameReady(device, testFrame())))) << "no clients";

  PortLog yesLog, noLog;
  AssistantPeer yes, no;
  yesLog.attach(yes);
  // Makes this log answer false to frames; it is set before registration, so the first relayed
  // frame already gets that answer.
  noLog.frameStatus = false;
  noLog.attach(no);
  ASSERT_TRUE(yes.registerPeer(true, "Yes"));
  EXPECT_TRUE(Message::replyStatus(server.request(Message::frameReady(device, testFrame())))) << "one client answering true";
  ASSERT_TRUE(no.registerPeer(true, "No"));
  EXPECT_FALSE(Message::replyStatus(server.request(Message::frameReady(device, testFrame())))) << "one answers false";
  // Of the three frames, the first went out before either client had registered. `yes` therefore
  // saw the second and third, and `no` just the third.
  EXPECT_EQ(yesLog.count(1), 2u);
  EXPECT_EQ(noLog.count(1), 1u);
}

TEST_F(AssistantService, PeerChecksRefuseForeignNamesAndWrongRoles) {
  startAssistant();
  AssistantPeer server, intruder, client;
  PortLog clientLog;
  // Attached before the client registers, so nothing relayed to the new port can arrive ahead of
  // the log.
  clientLog.attach(client);
  ASSERT_TRUE(server.registerPeer(false));
  ASSERT_TRUE(intruder.registerPeer(false));
  ASSERT_TRUE(client.registerPeer(true, "Cam"));
  const std::string device = createBroadcastDevice(server);

  // A client creates and destroys no device.
  Object r = client.request(Message::deviceCreate(client.portName(), L"Mine", {{PixelFormatBGR24, 64, 48, "30/1"}}));
  // A refused creation is still answered with a dictionary, whose device path is empty; the
  // caller's connection is not closed for it.
  ASSERT_TRUE(r.isDictionary());
  EXPECT_EQ(r.getString(Key::kDevice), "");
  // A one-way message brings no status back. That it had no effect shows further down, where the
  // device list still holds the path; the client's later requests on the same connection are
  // answered after this message was handled.
  client.sendOneWay(Message::deviceRequest(AssistantMessageId::DeviceDestroy, device));
  // A server creates no device under another peer's name.
  r = intruder.request(Message::deviceCreate(server.portName(), L"Forged", {}));
  EXPECT_EQ(r.getString(Key::kDevice), "");
  // Only the broadcaster's frames are relayed.
  EXPECT_FALSE(Message::replyStatus(intruder.request(Message::frameReady(device, testFrame()))));
  EXPECT_FALSE(Message::replyStatus(client.request(Message::frameReady(device, testFrame()))));
  EXPECT_TRUE(Message::replyStatus(server.request(Message::frameReady(device, testFrame()))));
  // Names in "listener" and "broadcaster" must be the caller's own.
  EXPECT_FALSE(Message::replyStatus(intruder.request(Message::listenerChange(true, device, client.portName()))));
  // One added letter makes this a name that is not the caller's, even though it begins with the
  // caller's own.
  EXPECT_FALSE(Message::replyStatus(intruder.request(Message::setBroadcasting(device, intruder.portName() + "x"))));
  // An empty broadcaster name asks to stop the broadcast, so it is checked against the current
  // broadcaster rather than against the caller's name.
  EXPECT_FALSE(Message::replyStatus(intruder.request(Message::setBroadcasting(device, "")))) << "only the broadcaster stops";
  EXPECT_EQ(server.request(Message::deviceRequest(AssistantMessageId::DeviceBroadcasting, device)).getString(Key::kBroadcaster),
            server.portName());
  // A RemovePort for someone else's name removes nothing.
  intruder.sendOneWay(Message::removePort(client.portName()));
  // Can only succeed while the client is still registered under its name, so it also checks the
  // RemovePort above.
  EXPECT_TRUE(Message::replyStatus(client.request(Message::listenerChange(true, device, client.portName()))));
  auto list = Message::stringsFromArray(server.request(Message::deviceRequest(AssistantMessageId::DeviceListeners, device))
                                            .get(Key::kListeners));
  EXPECT_EQ(list, std::vector<std::string>{client.portName()});
  EXPECT_EQ(Message::stringsFromArray(server.request(Message::devices()).get(Key::kDevices)), std::vector<std::string>{device});
  // Three peers sent a frame for this device and just the broadcaster's may reach the client; a
  // count of 2 or 3 would mean a refused frame had been relayed as well.
  EXPECT_EQ(clientLog.count(static_cast<int64_t>(AssistantMessageId::FrameReady)), 1u);
}

// Two kinds of bad input: four bytes that form no message, and one message of 200 x 1024 = 204800
// bytes. Each goes over a fresh socket, and the registered server is queried after each.
TEST_F(AssistantService, MalformedAndOversizedMessagesCloseOnlyThatConnection) {
  startAssistant();
  AssistantPeer server;
  ASSERT_TRUE(server.registerPeer(false));
  const std::vector<std::vector<uint8_t>> bad = {{0xde, 0xad, 0xbe, 0xef}, std::vector<uint8_t>(200 * 1024, 0x41)};
  for (const auto& bytes : bad) {
    // A sequenced-packet socket keeps message borders, so the bytes of one send reach the
    // assistant as one message.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte less than its size is copied, so the path stays
    // terminated even if it has to be cut.
    std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A sequenced packet must fit the send buffer whole, or send fails with EMSGSIZE. The larger
    // buffer is asked for so that the 200 KiB message can leave; the kernel may grant less.
    int sndbuf = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    ASSERT_GT(::send(fd, bytes.data(), bytes.size(), 0), 0);
    // Without a limit, a connection that was wrongly kept open would block recv forever. With it,
    // recv returns -1 after ten seconds and the check fails.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    // A result of 0 means that the other end closed the connection; a time-out or a socket error
    // gives -1.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the assistant closed the connection";
    ::close(fd);
    // The registered peer is untouched.
    Object r = server.request(Message::devices());
    EXPECT_TRUE(r.isDictionary()) << r.describe();
  }
  // The queries in the loop only read; this shows that requests which change the assistant's state
  // still work too.
  EXPECT_FALSE(createBroadcastDevice(server).empty());
}

// Each setter is sent by one peer and mostly read back by the other, since the values belong to
// the device and not to the peer. Its status says whether something changed, and only a change
// sends a notice to the clients.
TEST_F(AssistantService, QueriesSettersAndNoticesToClients) {
  startAssistant();
  AssistantPeer server, client;
  PortLog serverLog, clientLog;
  serverLog.attach(server);
  clientLog.attach(client);
  ASSERT_TRUE(server.registerPeer(false));
  ASSERT_TRUE(client.registerPeer(true, "Cam"));
  const std::string device = createBroadcastDevice(server);
  using Id = AssistantMessageId;
  // The logs are keyed by the plain integer identifier, and a scoped enumeration does not convert
  // to it by itself.
  auto asInt = [](Id id) { return static_cast<int64_t>(id); };
  // Notices travel on the client's own port, apart from the server's replies. They are therefore
  // waited for instead of being expected as soon as the creation has been answered.
  ASSERT_TRUE(clientLog.waitFor(asInt(Id::DeviceCreate), device));
  ASSERT_TRUE(clientLog.waitFor(asInt(Id::DeviceSetBroadcasting), device));

  EXPECT_EQ(Message::descriptionFromData(server.request(Message::deviceRequest(Id::DeviceDescription, device)).getData(Key::kDescription)),
            L"Tessivo");
  auto formats = Message::formatsFromArray(server.request(Message::deviceRequest(Id::DeviceFormats, device)).get(Key::kFormats));
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0], (WireFormat{PixelFormatBGR24, 64, 48, "30/1"}));

  EXPECT_TRUE(Message::replyStatus(server.request(Message::setMirroring(device, true, false))));
  // The same values again change nothing, so the status is false although the request is valid;
  // the notice count further down relies on this second call.
  EXPECT_FALSE(Message::replyStatus(server.request(Message::setMirroring(device, true, false)))) << "no change";
  Object m = client.request(Message::deviceRequest(Id::DeviceMirroring, device));
  EXPECT_TRUE(m.getBool(Key::kHMirror));
  EXPECT_FALSE(m.getBool(Key::kVMirror));
  EXPECT_TRUE(Message::replyStatus(client.request(Message::setScaling(device, ScalingLinear))));
  EXPECT_EQ(server.request(Message::deviceRequest(Id::DeviceScaling, device)).getInt64(Key::kScaling), ScalingLinear);
  EXPECT_TRUE(Message::replyStatus(server.request(Message::setAspectRatio(device, AspectRatioFill))));
  EXPECT_EQ(server.request(Message::deviceRequest(Id::DeviceAspectRatio, device)).getInt64(Key::kAspect), AspectRatioFill);
  EXPECT_TRUE(Message::replyStatus(server.request(Message::setSwapRgb(device, true))));
  EXPECT_TRUE(server.request(Message::deviceRequest(Id::DeviceSwapRgb, device)).getBool(Key::kSwap));
  // The broadcaster was set when the device was made, so naming it again is no change either.
  EXPECT_FALSE(Message::replyStatus(server.request(Message::setBroadcasting(device, server.portName())))) << "already set";
  EXPECT_FALSE(Message::replyStatus(server.request(Message::setSwapRgb("/tessivo/none", true)))) << "absent device";

  ASSERT_TRUE(Message::replyStatus(client.request(Message::listenerChange(true, device, client.portName()))));
  EXPECT_FALSE(Message::replyStatus(client.request(Message::listenerChange(true, device, client.portName())))) << "twice";
  // Listeners are asked for by position. Position 0 holds the client; position 1 is past the end
  // and gives an empty name with a false status, not an error, so a caller can count up until the
  // status is false.
  Object l = server.request(Message::deviceListener(device, 0));
  EXPECT_EQ(l.getString(Key::kListener), client.portName());
  EXPECT_TRUE(l.getBool(Key::kStatus));
  l = server.request(Message::deviceListener(device, 1));
  EXPECT_EQ(l.getString(Key::kListener), "");
  EXPECT_FALSE(l.getBool(Key::kStatus));

  // A count is a snapshot of what has arrived, so one notice of each kind is awaited before the
  // counts below are taken.
  for (Id id : {Id::DeviceSetMirroring, Id::DeviceSetScaling, Id::DeviceSetAspectRatio, Id::DeviceSetSwapRgb, Id::DeviceListenerAdd})
    EXPECT_TRUE(clientLog.waitFor(asInt(id), device)) << asInt(id);
  EXPECT_EQ(clientLog.count(asInt(Id::DeviceSetMirroring)), 1u) << "no notice without a change";
  // Comes from the creation of the device; the later request that named the same broadcaster added
  // none.
  EXPECT_EQ(clientLog.count(asInt(Id::DeviceSetBroadcasting)), 1u);

  // Neither destroy message is answered. The device list requested after them on the same
  // connection serves as the barrier: once its reply is here, both have been handled.
  server.sendOneWay(Message::deviceRequest(Id::DeviceDestroy, device));
  ASSERT_TRUE(clientLog.waitFor(asInt(Id::DeviceDestroy), device));
  server.sendOneWay(Message::deviceRequest(Id::DeviceDestroy, device));
  EXPECT_TRUE(server.request(Message::devices()).get(Key::kDevices).items().empty());
  EXPECT_EQ(clientLog.count(asInt(Id::DeviceDestroy)), 1u) << "no notice for an absent device";
  // The server itself created the device and its log was attached from the start, so a zero here
  // means that no such notice was sent to it.
  EXPECT_EQ(serverLog.count(asInt(Id::DeviceCreate)), 0u) << "servers get no notices";
}

// With a time-out of 0.5 s, the wait of 1.5 s inside the block is three times as long as an idle
// assistant would live, so surviving it shows that one remaining peer is enough. The block's end
// destroys `server`, the last peer, and the idle time starts.
TEST_F(AssistantService, ExitsSoonAfterTheLastPeerLeaves) {
  Child& assistantProcess = startAssistant({"--timeout", "0.5"});
  {
    AssistantPeer server;
    ASSERT_TRUE(server.registerPeer(false));
    AssistantPeer client;
    ASSERT_TRUE(client.registerPeer(true, "Cam"));
    client.unregisterPeer();
    EXPECT_FALSE(assistantProcess.wait(1500ms)) << "a peer is still registered";
  }
  auto status = assistantProcess.wait(20s);
  ASSERT_TRUE(status) << "the assistant did not exit";
  EXPECT_EQ(*status, 0);
  // A regular exit takes the socket file with it; a file left behind would look like a running
  // service to the tests that wait for that path.
  EXPECT_FALSE(fs::exists(socketPath()));
}

// The device path comes from the store and outlives the process, while port numbers and the
// broadcaster do not. After the restart video0 is listed again, the port counter is back at 0 and
// nobody broadcasts.
TEST_F(AssistantService, StoredDevicesComeBackAfterARestartAndPathsStayUnique) {
  {
    Child& first = startAssistant();
    AssistantPeer server;
    ASSERT_TRUE(server.registerPeer(false));
    const std::string device = createBroadcastDevice(server);
    EXPECT_EQ(device, "/tessivo/video0");
    server.unregisterPeer();
    first.signal(SIGTERM);
    // SIGTERM stops the run loop and main then returns normally, hence status 0 and not death by a
    // signal. Waiting for it also keeps two assistants from overlapping on one socket and one
    // store.
    ASSERT_EQ(first.wait(20s), std::optional<int>(0));
  }
  startAssistant();
  AssistantPeer server;
  ASSERT_TRUE(server.registerPeer(false));
  EXPECT_EQ(server.portName(), "com.velmorainc.cmio.Zorvid.Server0") << "a new process counts from 0";
  Object r = server.request(Message::devices());
  EXPECT_EQ(Message::stringsFromArray(r.get(Key::kDevices)), std::vector<std::string>{"/tessivo/video0"});
  EXPECT_EQ(server.request(Message::deviceRequest(AssistantMessageId::DeviceBroadcasting, "/tessivo/video0")).getString(Key::kBroadcaster), "");

  // With the store unwritable, new devices still never share a path with a live one.
  fs::rename(root_ / "data" / "Tessivo", root_ / "data" / "Tessivo.saved");
  // A plain file where the folder belongs means that the store can be neither read nor created.
  std::ofstream(root_ / "data" / "Tessivo") << "not a folder";
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i)
    paths.push_back(server.request(Message::deviceCreate(server.portName(), L"T", {})).getString(Key::kDevice));
  // The store offers no paths now, so the numbers come from the live devices: video0 from the
  // restart leads to video1, and that one to video2.
  EXPECT_EQ(paths, (std::vector<std::string>{"/tessivo/video1", "/tessivo/video2"}));
}

// A client that starts listening sets off the launch. The reply to that request is no proof that
// the program is already up, so its process is polled for.
TEST_F(AssistantService, ListenerAddStartsTheApplicationOnce) {
  startAssistant();
  AssistantPeer server, client;
  ASSERT_TRUE(server.registerPeer(false));
  ASSERT_TRUE(client.registerPeer(true, "Cam"));
  const std::string device = createBroadcastDevice(server);
  EXPECT_TRUE(Message::replyStatus(client.request(Message::listenerChange(true, device, client.portName()))));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (fakeAppPids().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(fakeAppPids().size(), 1u) << "the application was started";
  // Running already (and within the launch interval): not started again, also for an absent device.
  EXPECT_TRUE(Message::replyStatus(client.request(Message::listenerChange(false, device, client.portName()))));
  EXPECT_TRUE(Message::replyStatus(client.request(Message::listenerChange(true, device, client.portName()))));
  EXPECT_FALSE(Message::replyStatus(client.request(Message::listenerChange(true, "/tessivo/none", client.portName()))));
  // A start that must not happen cannot be waited for; the pause gives a wrong second process time
  // to show up before the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fakeAppPids().size(), 1u);
}

TEST_F(AssistantService, LargeStoresAndUnstorableDescriptionsKeepEveryAnswerWithinOneMessage) {
  // 3,000 stored devices: the first ones are offered, all stay in the store.
  const fs::path store = root_ / "data" / "Tessivo" / "assistantConfig.plist";
  // The store is written before the assistant starts, so these entries are what it finds when it
  // loads its devices.
  fs::create_directories(store.parent_path());
  {
    std::ofstream out(store);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (int i = 0; i < 3000; ++i)
      out << "<key>/tessivo/video" << i << "</key><dict><key>description</key><string>Cam " << i << "</string></dict>";
    out << "</dict></plist>\n";
  }
  startAssistant();
  AssistantPeer server;
  ASSERT_TRUE(server.registerPeer(false));
  // Allows five seconds, as the assistant has 3,000 entries to deal with.
  Object r = server.request(Message::devices(), 5000ms);
  ASSERT_TRUE(r.isDictionary()) << "the device list fits one message";
  // Of the 3,000 entries 1024 are offered, which keeps the reply within one message.
  EXPECT_EQ(r.get(Key::kDevices).items().size(), 1024u);

  // Full: a new device is refused with an error reply, and the store keeps every entry.
  EXPECT_EQ(server.request(Message::deviceCreate(server.portName(), L"New", {})).getString(Key::kDevice), "");
  {
    std::ifstream in(store);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The last entry written is the one that would be lost first if the store were rewritten from
    // the 1024 offered devices.
    EXPECT_NE(text.find("<key>/tessivo/video2999</key>"), std::string::npos);
  }
  server.unregisterPeer();
  children_.front()->signal(SIGTERM);
  // The old process has to be gone before its store is deleted and a second one starts; otherwise
  // it could still write to the file or hold the socket.
  ASSERT_EQ(children_.front()->wait(20s), std::optional<int>(0));

  // A description with a control character never reaches the store.
  fs::remove(store);
  Child* second = &startAssistant();
  ASSERT_TRUE(server.registerPeer(false));
  // The store is XML, and XML 1.0 cannot hold the characters 0x01 and 0x1b in any form; one such
  // description would make the whole file unreadable. In the second text the "[" ends the
  // hexadecimal escape, as it is no hexadecimal digit.
  for (const wchar_t* text : {L"Cam\x01", L"line\x1b[2J"})
    EXPECT_EQ(server.request(Message::deviceCreate(server.portName(), text, {})).getString(Key::kDevice), "") << "refused";
  // Length is bounded too: 2000 characters are refused although each one could be stored.
  EXPECT_EQ(server.request(Message::deviceCreate(server.portName(), std::wstring(2000, L'x'), {})).getString(Key::kDevice), "");
  // A tab is a control character that XML does allow, so it passes. The path is video0 because the
  // refused requests before it used up no number.
  EXPECT_EQ(server.request(Message::deviceCreate(server.portName(), L"Fine\tname", {})).getString(Key::kDevice), "/tessivo/video0");
  AssistantPeer client;
  EXPECT_FALSE(client.registerPeer(true, std::string(300, 'a'))) << "an application name too long for a port name";
  server.unregisterPeer();
  second->signal(SIGTERM);
  ASSERT_EQ(second->wait(20s), std::optional<int>(0));
  // The store still parses: the device is back after a restart.
  startAssistant();
  ASSERT_TRUE(server.registerPeer(false));
  EXPECT_EQ(Message::stringsFromArray(server.request(Message::devices()).get(Key::kDevices)), std::vector<std::string>{"/tessivo/video0"});
}

// Runs the program once for each bad or informative command line: 0 is the exit status for help, 2
// for arguments it refuses.
TEST_F(AssistantService, CommandLineIsChecked) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expected;  // start of the first line of output, when it matters
  };
  // The time-outs fail for different reasons: 1e300 is a number but above the limit of 86400, -1
  // is below 0, "soon" has no digits to convert, and the last case has no value after the option.
  const Case cases[] = {
      {{"--help"}, 0, "usage: TessivoKitAssistant"},
      {{"--bogus"}, 2, nullptr},
      {{"--timeout", "1e300"}, 2, nullptr},
      {{"--timeout", "-1"}, 2, nullptr},
      {{"--timeout", "soon"}, 2, nullptr},
      {{"--timeout"}, 2, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), binary("TessivoKitAssistant"));
    Child& child = spawn(args);
    if (c.expected) {
      auto line = child.readLine(10s);
      ASSERT_TRUE(line) << args[1];
      // Searching backwards from position 0 can only match at the start, so this is a test for a
      // prefix.
      EXPECT_EQ(line->rfind(c.expected, 0), 0u) << *line;
    }
    EXPECT_EQ(child.wait(10s), std::optional<int>(c.status)) << args[1];
  }
  // The arguments are checked before the service is created, so none of these runs may have left a
  // socket.
  EXPECT_FALSE(fs::exists(socketPath())) << "nothing started serving";
}

// A device path from the command line (or the assistant) that holds a newline is printed on one
// line, its control characters escaped: each line of the listener is one line of the journal.
TEST_F(AssistantService, TheListenerPrintsADevicePathWithANewlineOnOneLine) {
  startAssistant();
  Child& client = camClient("Lines", "/tessivo/video\n7");
  const auto line = client.waitFor("listening ", 20s);
  ASSERT_TRUE(line);
  // The newline becomes the four characters \x0a and the 7 after it is the path's own. Left as it
  // was, the newline would have ended this line after "video". The final 0 is the listening
  // status, as no such device exists.
  EXPECT_EQ(*line, "listening /tessivo/video\\x0a7 0");
}

// prlimit sets the limit and then becomes the assistant by exec. The child's process number is
// thus the assistant's own, which the /proc readings below depend on.
TEST_F(AssistantService, ConnectionFloodCostsBoundedResourcesAndLocksNobodyOut) {
  // Few descriptors, and many more connections than they would hold.
  Child& assistantProcess = spawn({"/usr/bin/prlimit", "--nofile=96", "--", binary("TessivoKitAssistant")});
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(socketPath()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(socketPath()));
  AssistantPeer early;
  ASSERT_TRUE(early.registerPeer(true, "Early"));
  std::vector<xpc::UniqueFd> flood;
  for (int i = 0; i < 200; ++i) {
    // Non-blocking, so that connect fails at once when the listen queue is full instead of holding
    // up the test.
    xpc::UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
    // Keeping the descriptor holds the connection open until the test ends; a failed attempt
    // closes its socket at the end of the round.
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) flood.push_back(std::move(s));
    else std::this_thread::sleep_for(5ms);  // the queue is full until the assistant takes some
  }
  // A hundred open connections are more than 96 descriptors could serve at once, so the bound has
  // really been reached.
  ASSERT_GE(flood.size(), 100u);

  auto procCount = [&](const char* what) {
    size_t n = 0;
    std::error_code ec;
    // The error code makes a folder that cannot be opened count as empty instead of throwing.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(assistantProcess.pid()) + "/" + what, ec)) ++n;
    return n;
  };
  auto cpuTicks = [&] {
    std::ifstream in("/proc/" + std::to_string(assistantProcess.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in parentheses and may hold spaces or brackets.
    // Reading therefore starts two characters after the last ")", which is the third field.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    // Counting goes on from field 3, so 14 and 15 are the user and system times in clock ticks,
    // and their sum is returned.
    for (int i = 3; i <= 15 && fields >> f; ++i)
      if (i >= 14) ticks += std::stol(f);
    return ticks;
  };
  // Idle connections hold no more threads or descriptors than the bound allows, and no busy loop
  // once the last waiting connection has been taken.
  std::this_thread::sleep_for(300ms);
  const long before = cpuTicks();
  std::this_thread::sleep_for(1s);
  // The two readings are one second apart. With the usual 100 ticks per second, the assistant must
  // have used fewer than 10.
  EXPECT_LT(cpuTicks() - before, ::sysconf(_SC_CLK_TCK) / 10) << "more than a tenth of a core while flooded";
  EXPECT_LT(procCount("fd"), 96u);
  EXPECT_LT(procCount("task"), 16u) << "no thread per idle connection";

  // Registered peers keep working, and a new peer gets in while the flood lasts.
  EXPECT_TRUE(early.request(Message::devices(), 5000ms).isDictionary());
  AssistantPeer late;
  ASSERT_TRUE(late.registerPeer(true, "Late"));
  EXPECT_TRUE(late.request(Message::devices(), 5000ms).isDictionary());
}

// A service that closes a connection at its first message until told to serve: a registration
// attempt that meets an assistant on its way out, then one that succeeds and is cut off later.
TEST_F(AssistantService, OnlyTheRegisteredConnectionsEndIsAnInterruption) {
  const std::string name = "com.velmorainc.cmio.Zorvid.FakeAssistant";
  // The listener's handlers and the test's thread both use the flag and the list, so both are
  // touched only under the mutex.
  struct Fake {
    std::mutex mu;
    bool serve = false;
    std::vector<std::shared_ptr<xpc::Connection>> connections;
  } fake;
  auto listener = xpc::Listener::createService(name);
  ASSERT_TRUE(listener);
  listener->setNewConnectionHandler([&fake](std::shared_ptr<xpc::Connection> c) {
    // A plain pointer, because the handler is stored in the connection itself; a shared one would
    // make the connection own itself and never be freed. The list in `fake` keeps it alive.
    xpc::Connection* raw = c.get();
    c->setEventHandler([&fake, raw](const Object& m) {
      if (m.isError()) return;
      bool serve;
      {
        std::lock_guard lk(fake.mu);
        serve = fake.serve;
      }
      // Closes without answering, so the registration attempt fails.
      if (!serve) return raw->invalidate();
      Object r = Object::createReply(m);
      // Registration makes two requests: the first needs a port name in its reply, the one that
      // adds the port needs a true status.
      if (Message::id(m) == static_cast<int64_t>(AssistantMessageId::RequestPort)) r.set(Key::kPort, Object::string("Fake0"));
      else r.set(Key::kStatus, Object::boolean(true));
      raw->send(r);
    });
    // Resumed only after the event handler is set, so no message can arrive without one.
    c->resume();
    std::lock_guard lk(fake.mu);
    fake.connections.push_back(std::move(c));
  });
  listener->resume();

  std::mutex mu;
  std::condition_variable cv;
  int interruptions = 0;
  // Declared after the mutex, the condition variable and the counter, and so destroyed before
  // them; its interruption handler uses all three by reference.
  AssistantPeer peer(name);
  peer.setInterruptionHandler([&] {
    std::lock_guard lk(mu);
    ++interruptions;
    cv.notify_all();
  });
  auto count = [&] {
    std::lock_guard lk(mu);
    return interruptions;
  };
  // Each failed attempt has closed its connection when registerPeer returns; none may count.
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(peer.registerPeer(false));
  EXPECT_EQ(count(), 0);

  {
    std::lock_guard lk(fake.mu);
    fake.serve = true;
  }
  ASSERT_TRUE(peer.registerPeer(false));
  {
    std::lock_guard lk(fake.mu);
    // The list also holds the connections closed during the failed attempts; cutting all of them
    // must still give a single interruption, that of the registered one.
    for (auto& c : fake.connections) c->invalidate();
  }
  {
    std::unique_lock lk(mu);
    // The condition is checked before sleeping, so an interruption that came before this wait is
    // not missed.
    EXPECT_TRUE(cv.wait_for(lk, 10s, [&] { return interruptions > 0; }));
  }
  peer.unregisterPeer();
  // Read after the peer has unregistered, so an end the peer asked for itself would show up here
  // as a second interruption.
  EXPECT_EQ(count(), 1);
  listener->cancel();
  // The list is emptied under the lock and the connections are cancelled without it: cancelling
  // while holding fake.mu would deadlock with a handler waiting for it. The listener is cancelled
  // first, so no connection should join the list afterwards.
  std::vector<std::shared_ptr<xpc::Connection>> connections;
  {
    std::lock_guard lk(fake.mu);
    connections.swap(fake.connections);
  }
  for (auto& c : connections) c->cancel();  // joins handlers that take fake.mu
}

// Once past its first frames, the assistant relays a frame stream to three listeners without
// touching the heap, and the listeners take them so too. Builds of both that keep their
// allocation totals where this test reads them ("<program>.<pid>": calls, then bytes) run here.
// Counted over windows of 30 frames: a buffer that grows once more on a loaded machine shows in
// one window, an allocation per frame in every one.
TEST_F(AssistantService, RelayToThreeListenersAllocatesNothingPerFrameAfterTheFirst) {
  const fs::path counted = fs::path(TESSIVO_BINARY_DIR) / "alloc-counted" / "bin";
  ASSERT_TRUE(fs::exists(counted / "TessivoKitAssistant"));
  const fs::path counts = root_ / "counts";
  fs::create_directories(counts);
  // Set before the programs are spawned, as a child takes its environment over when it starts.
  setEnv("TESSIVO_ALLOC_COUNTS", counts.string());
  spawn({(counted / "TessivoKitAssistant").string()});
  for (int i = 0; i < 500 && !fs::exists(socketPath()); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(socketPath()));
  Child& b = spawn({binary("zorvid_test_broadcaster"), "--frames", "130", "--width", "640", "--height", "360"});
  auto line = b.waitFor("device ", 20s);
  ASSERT_TRUE(line);
  const std::string device = line->substr(7);
  ASSERT_TRUE(b.waitFor("broadcasting 1", 20s));
  for (const char* app : {"First", "Second", "Third"}) {
    Child& c = spawn({(counted / "tessivo-cam-client").string(), "--app-name", app, "--device", device, "--sink", "count"});
    ASSERT_TRUE(c.waitFor("listening " + device + " 1", 20s)) << app;
  }
  // Totals by program; the three listeners together.
  auto totals = [&] {
    std::map<std::string, uint64_t> calls;
    for (const auto& e : fs::directory_iterator(counts)) {
      // The name is cut at its last dot, so the files of the three listeners, which differ in the
      // process number, add up under one key.
      const std::string name = e.path().filename().string();
      uint64_t n = 0;
      std::ifstream in(e.path(), std::ios::binary);
      // Only the first eight bytes, the number of calls, are read; a file still too short for them
      // adds nothing.
      if (in.read(reinterpret_cast<char*>(&n), sizeof n)) calls[name.substr(0, name.rfind('.'))] += n;
    }
    return calls;
  };
  b.write("go\n");
  std::vector<std::map<std::string, uint64_t>> marks;
  for (int i = 0; i < 130; ++i) {
    auto sent = b.waitFor("sent ", 30s);
    ASSERT_TRUE(sent) << "frame " << i;
    // Status 1 says that the listeners took this frame, so each mark is read after its frames were
    // delivered and not merely sent.
    ASSERT_EQ(sent->rfind("sent " + std::to_string(i) + " 1", 0), 0u) << *sent;
    // Marks fall after frames 29, 59, 89 and 119, which gives four marks and three windows of 30
    // frames. The first 30 frames lie before the first mark, so the allocations of starting up are
    // not counted.
    if (i % 30 == 29) marks.push_back(totals());
  }
  ASSERT_EQ(marks.size(), 4u);
  for (const char* program : {"TessivoKitAssistant", "tessivo-cam-client"}) {
    std::string windows;
    bool quiet = false;
    for (size_t i = 1; i < marks.size(); ++i) {
      const uint64_t n = marks[i][program] - marks[i - 1][program];
      // One window without a call is enough. An allocation per frame would add at least 30 calls
      // to each of the three, so none could be zero.
      quiet = quiet || n == 0;
      windows += " " + std::to_string(n);
    }
    EXPECT_TRUE(quiet) << program << " allocated in every window of 30 frames:" << windows;
  }
}
