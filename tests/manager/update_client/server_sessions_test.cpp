// Server-driven device sessions: the update-server simulator drives devices
// of the device simulator through libvexor's raw port, as the manager relays.
#include <gtest/gtest.h>
#include <wx/base64.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "client_test_support.h"
#include "devsim_client.h"
#include "manager_environment.h"
#include "proto_message.h"
#include "update_server.h"
#include "vexor/module_loader.h"
#include "vexor_rpc/update_rpc.h"
#include "work_dir.h"
#include "zymutil/exceptions.h"

using nlohmann::json;
using testing_support::jsonReply;
using testing_support::LoggedRequest;
using testing_support::ScriptedReply;
using testing_support::UpdateServer;
using Bytes = std::vector<uint8_t>;

namespace {

// The id handed to the UpdateRPC constructor; the progress tests expect it back as the id of the
// events the client queues.
constexpr int kEventId = 6000;
// Both serial numbers are 12 characters long, the length the end-to-end test reads from the token
// info. A sorts before B, which lets a test start B first and still tell the order of the posted
// list.
constexpr const char* kSerialA = "1F0000000009";
constexpr const char* kSerialB = "1F000000000B";
// Device function codes, and the simulator's own firmware code (see tests/devsim/README.md).
constexpr uint32_t kGetTokenInfo = 34;
constexpr uint32_t kSetFirmware = 9000;
// The longest message U2FHID framing carries, plus one.
constexpr size_t kBeyondU2fHid = 7610;

// Turns raw device bytes into the text form in which frames and answers travel inside the JSON.
std::string base64(const Bytes& bytes) { return wxBase64Encode(bytes.data(), bytes.size()).utf8_string(); }

// An answer that is not a JSON string, such as the null left by a failed write, makes get() throw,
// so tests check is_null() before decoding. Strict mode refuses stray characters, and refused or
// empty text gives empty Bytes.
Bytes unbase64(const json& text) {
  const std::string s = text.get<std::string>();
  const wxMemoryBuffer buffer = wxBase64Decode(s.data(), s.size(), wxBase64DecodeMode_Strict);
  const auto* data = static_cast<const uint8_t*>(buffer.GetData());
  return Bytes(data, data + buffer.GetDataLen());
}

// The shortest request used here: tag byte 0x08 (field 1, varint) and 34 as 0x22. These are the "2
// bytes" that the log lines about failed writes mention.
Bytes tokenInfoFrame() { return devsim::ProtoWriter().varint(1, kGetTokenInfo).data(); }

// Tells the simulated device to restart with another firmware version and stay away for offlineMs.
// With (1, 16, 1000) a token-info request sent after the restart is answered with minor version
// 16.
Bytes setFirmwareFrame(int major, int minor, int offlineMs) {
  return devsim::ProtoWriter().varint(1, kSetFirmware).varint(2, major).varint(3, minor).varint(4, offlineMs).data();
}

// Serial number and firmware version of a token-info answer.
struct TokenInfo {
  std::string serial;
  uint64_t firmwareMajor, firmwareMinor;
};

// Checks that field 1, the status, is 0 and then reads the nested message in field 8. The check is
// an EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value;
// parsing therefore goes on after a mismatch.
TokenInfo tokenInfoOf(const Bytes& answer) {
  const devsim::Message reply = devsim::Message::parse(answer);
  EXPECT_EQ(reply.u(1), 0u);
  const devsim::Message info = reply.sub(8);
  const Bytes serial = info.bytes(4);
  std::string text(serial.begin(), serial.end());
  // Cuts the serial number at its first space. Without a space find() gives npos, and substr()
  // then keeps the whole text.
  return {text.substr(0, text.find(' ')), info.u(18), info.u(19)};
}

// Builds one command object for the server's script. extra is taken by value, so the caller's
// object stays as it was, and its further keys (message, error, cmdMeta) stand beside the two set
// here.
json batch(const std::string& serial, const std::vector<Bytes>& frames, json extra = json::object()) {
  // Starts as an array, not as a null value, so that a batch without frames would still carry []
  // as its deviceCmds.
  json frameTexts = json::array();
  for (const Bytes& frame : frames) frameTexts.push_back(base64(frame));
  extra["serialNumber"] = serial;
  extra["deviceCmds"] = frameTexts;
  return extra;
}

devsim::DeviceSpec device(const std::string& serial, const std::string& framing = "hid") {
  devsim::DeviceSpec spec;
  spec.serial = serial;
  spec.framing = framing;
  return spec;
}

// The posted results of the requests, in order (POSTs only).
std::vector<json> postedResults(const std::vector<LoggedRequest>& requests) {
  // The request that opens a session is a GET and is skipped, so indexes shift: in a test with one
  // session, posted[0] belongs to requests[1].
  std::vector<json> out;
  for (const LoggedRequest& request : requests)
    if (request.method == "POST") out.push_back(request.jsonBody());
  return out;
}

// Each test scripts the server's replies in the order they will be asked for, starts the devices,
// calls one client method or several, and then compares what the server was sent with what the
// devices received.
class ServerSession : public ::testing::Test {
 protected:
  void TearDown() override {
    // The result is ignored because the module may already be finalised, by the client or by the
    // test. This runs before the members are destroyed, so the simulated devices are still there.
    if (g_ptr) g_ptr->C_Finalize(nullptr);
    // Also removes the two VEXOR_UPDATE_ variables, so that the next test does not inherit a
    // server that is gone.
    client_tests::clearProxyEnvironment();
  }

  // The devices, the server with its script, the module loaded as the
  // manager loads it, and a client made as its users make one.
  void start(std::vector<devsim::DeviceSpec> devices, std::vector<ScriptedReply> replies) {
    // The serial numbers are copied first, since the next statement moves the device list away.
    for (const devsim::DeviceSpec& spec : devices) m_serials.push_back(spec.serial);
    m_sim = std::make_unique<devsim::Simulator>(devsim::SimulatorOptions{std::move(devices)});
    m_server = std::make_unique<UpdateServer>(std::move(replies));
    m_server->exportEnvironment();
    ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, testing_support::builtModulePath().c_str()), 0);
    // The client needs the vendor functions for its work on devices; the last test clears this
    // flag to see the client refuse.
    ASSERT_EQ(gs_vexorFunctions.flag, VEXOR_VENDOR_FLAG_ALL);
    // The loader's trial initialisation talked to the devices; the tests look at what came after.
    for (const std::string& serial : m_serials) m_sim->clearLogs(serial);
    m_clientObject = std::make_unique<UpdateRPC>(kEventId);
  }
  // The module initialised, as a manager command leaves it only inside its bracket.
  void initialiseModule() {
    // Needs a finalised module: a second C_Initialize would answer
    // CKR_CRYPTOKI_ALREADY_INITIALIZED and fail the assertion.
    ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
    // Clears the logs again, so that a later check for an empty request list covers the client's
    // call and not this initialisation.
    for (const std::string& serial : m_serials) m_sim->clearLogs(serial);
  }
  // Asks for the number of slots with a null list, which changes nothing in the module. Any answer
  // other than "not initialised" counts as initialised, even an error.
  bool moduleInitialised() {
    CK_ULONG count = 0;
    return g_ptr->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_CRYPTOKI_NOT_INITIALIZED;
  }
  // The requests as raw bytes in the order received, for comparison with the frames the server
  // sent. Requests from before the last clearLogs() are not among them.
  std::vector<Bytes> framesReceived(const std::string& serial) {
    std::vector<Bytes> out;
    for (const devsim::Message& message : m_sim->requests(serial)) out.push_back(message.raw);
    return out;
  }

  // Members are destroyed in reverse order: the log capture and the client go first, then the
  // server and the simulator, and the working directory last.
  testing_support::ScopedWorkDir m_work;
  std::unique_ptr<devsim::Simulator> m_sim;
  std::unique_ptr<UpdateServer> m_server;
  std::vector<std::string> m_serials;
  std::unique_ptr<UpdateRPC> m_clientObject;
  // Valid only after start() has made the client.
  UpdateRPC& client() { return *m_clientObject; }
  testing_support::ScopedLogCapture m_log;
};

// The reply carries no "session", so its commands are the final answer: the client posts nothing
// and leaves the module initialised.
TEST_F(ServerSession, WithoutASessionTheModuleStaysAndNoDeviceIsTouched) {
  start({device(kSerialA)}, {jsonReply({{"commands", {{"updateAvailable", true}, {"message", "M"}}}})});
  initialiseModule();
  std::string message;
  EXPECT_TRUE(client().CheckForDeviceUpdate(kSerialA, message));
  EXPECT_EQ(message, "M");
  EXPECT_TRUE(moduleInitialised());
  EXPECT_TRUE(m_sim->requests(kSerialA).empty());
  EXPECT_EQ(m_server->requests().size(), 1u);
  g_ptr->C_Finalize(nullptr);
}

// The first reply nests its commands under "commands"; replies to posted results carry them at the
// top level. "Looking" comes with work still to do and becomes a progress event, while "Seen"
// comes with none and is the answer.
TEST_F(ServerSession, ASessionFinalisesTheModuleAndListsTheDevices) {
  start({device(kSerialB), device(kSerialA)},
        {jsonReply({{"session", "S-1"}, {"commands", {{"listDevices", true}, {"message", "Looking"}}}}),
         jsonReply({{"message", "Seen"}, {"updateAvailable", true}})});
  initialiseModule();
  client_tests::ProgressEvents progress;
  client().m_notifyHandler = &progress;
  std::string message;
  EXPECT_TRUE(client().CheckForDeviceUpdate(kSerialA, message));
  EXPECT_EQ(message, "Seen");
  // The client has to give up the module before it talks to the devices itself, and it does not
  // initialise it again afterwards.
  EXPECT_FALSE(moduleInitialised());

  const auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/updates/results");
  EXPECT_EQ(requests[1].header("session"), "S-1");
  // The devices were started as B, A but are posted as A, B, so the list does not follow the order
  // of starting.
  EXPECT_EQ(requests[1].body, R"({"devices":["1F0000000009","1F000000000B"]})");
  // Events are queued during the call and reach the handler when deliver() runs them.
  const auto events = progress.deliver();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, kEventId);
  EXPECT_EQ(events[0].text, "Looking");
}

TEST_F(ServerSession, ListingWithNoDeviceAttachedPostsAnEmptyList) {
  // The empty object that answers the post has no work in it and ends the session; without
  // updateAvailable the check returns false.
  start({}, {jsonReply({{"session", "S"}, {"commands", {{"listDevices", true}}}}), jsonReply(json::object())});
  std::string message;
  EXPECT_FALSE(client().CheckForDeviceUpdate(kSerialA, message));
  ASSERT_EQ(m_server->requests().size(), 2u);
  EXPECT_EQ(m_server->requests()[1].body, R"({"devices":[]})");
}

TEST_F(ServerSession, FramesReachTheDevicePickedBySerialByteForByte) {
  // An additional field makes this frame differ from the first one, so swapped or repeated frames
  // would show in the comparison.
  const Bytes second = devsim::ProtoWriter().varint(1, kGetTokenInfo).varint(2, 7).data();
  start({device(kSerialA), device(kSerialB, "u2fhid")},
        {jsonReply({{"session", "S"}, {"commands", batch(kSerialB, {tokenInfoFrame(), second})}}),
         jsonReply({{"message", "Read"}})});
  std::string message;
  client().PerformDeviceUpdate(kSerialB, message);

  EXPECT_EQ(framesReceived(kSerialB), (std::vector<Bytes>{tokenInfoFrame(), second}));
  EXPECT_TRUE(m_sim->requests(kSerialA).empty());
  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(posted[0]["deviceCmds"].size(), 2u);
  for (const json& answer : posted[0]["deviceCmds"]) EXPECT_EQ(tokenInfoOf(unbase64(answer)).serial, kSerialB);
  EXPECT_TRUE(client_tests::recordsAt(m_log, 'E').empty());
}

TEST_F(ServerSession, AFailedWriteLeavesItsAnswerOutAndTheBatchGoesOn) {
  // U2FHID carries 57 bytes in the first packet and 59 in each of up to 128 more: 57 + 128 * 59 =
  // 7609. One byte more cannot be framed, so the write fails before the device sees anything.
  const Bytes oversized(kBeyondU2fHid, 0x5A);
  start({device(kSerialA, "u2fhid")},
        {jsonReply({{"session", "S"}, {"commands", batch(kSerialA, {oversized, tokenInfoFrame()})}}),
         jsonReply(batch(kSerialA, {tokenInfoFrame(), oversized})), jsonReply(json::object())});
  std::string message;
  testing::internal::CaptureStderr();
  client().PerformDeviceUpdate(kSerialA, message);
  // Ends the capture begun above and drops the text; a capture left open would make the next
  // CaptureStderr() fail.
  testing::internal::GetCapturedStderr();

  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 2u);
  ASSERT_EQ(posted[0]["deviceCmds"].size(), 2u);
  // Answers are stored at their command's index. With command 0 failed and command 1 answered,
  // index 0 is filled with null; in the second batch the failure comes last and the array just
  // stays shorter.
  EXPECT_TRUE(posted[0]["deviceCmds"][0].is_null());
  EXPECT_EQ(tokenInfoOf(unbase64(posted[0]["deviceCmds"][1])).serial, kSerialA);
  ASSERT_EQ(posted[1]["deviceCmds"].size(), 1u) << "the answers end after the last one set";
  EXPECT_EQ(tokenInfoOf(unbase64(posted[1]["deviceCmds"][0])).serial, kSerialA);
  EXPECT_EQ(client_tests::recordsAt(m_log, 'E'),
            (std::vector<std::string>{"Write of cmd 0, 7610 bytes failed", "Write of cmd 1, 7610 bytes failed"}));
  EXPECT_EQ(framesReceived(kSerialA), (std::vector<Bytes>{tokenInfoFrame(), tokenInfoFrame()}));
}

TEST_F(ServerSession, AFailedReadGivesAnEmptyAnswer) {
  start({device(kSerialA)},
        {jsonReply({{"session", "S"}, {"commands", batch(kSerialA, {tokenInfoFrame()})}}), jsonReply(json::object())});
  // Set after start(), because loading the module already talks to the device.
  m_sim->injectFault(kSerialA, devsim::Fault::Disconnect);
  std::string message;
  testing::internal::CaptureStderr();
  client().PerformDeviceUpdate(kSerialA, message);
  testing::internal::GetCapturedStderr();
  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 1u);
  // The write went through and the read failed, which gives an empty text. A failed write gives
  // null or no entry, so the server can tell the two apart.
  EXPECT_EQ(posted[0], json({{"deviceCmds", {""}}}));
  EXPECT_EQ(client_tests::recordsAt(m_log, 'E'), std::vector<std::string>{"Failed to read response for command 0"});
}

TEST_F(ServerSession, ASilentDeviceGivesAnEmptyAnswerAfterTheReadTimeOutWithoutALogLine) {
  start({device(kSerialA)},
        {jsonReply({{"session", "S"}, {"commands", batch(kSerialA, {tokenInfoFrame(), tokenInfoFrame()})}}),
         jsonReply(json::object())});
  // The device takes the request and stays silent. Unlike a read that fails, a read that times out
  // leaves no error record, and the batch goes on with the next frame.
  m_sim->injectFault(kSerialA, devsim::Fault::NoAnswer);
  std::string message;
  const auto begin = std::chrono::steady_clock::now();
  client().PerformDeviceUpdate(kSerialA, message);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(6000));
  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(posted[0]["deviceCmds"].size(), 2u);
  EXPECT_EQ(posted[0]["deviceCmds"][0], "");
  EXPECT_EQ(tokenInfoOf(unbase64(posted[0]["deviceCmds"][1])).serial, kSerialA);
  EXPECT_TRUE(client_tests::recordsAt(m_log, 'E').empty());
}

TEST_F(ServerSession, DelaysWaitWholeMillisecondsAndNegativeOnesNothing) {
  struct Case {
    json meta;
    int atLeastMs, belowMs;
  };
  // Waits that went wrong (seconds for milliseconds, a negative number taken
  // for a huge one, a text or a bare number taken for a wait) would last a
  // minute or more; the bound leaves a busy machine its time.
  constexpr int kWentWrongMs = 30000;
  // The keys of meta are command indexes as text. Fractions are cut off: 300.9 after command 0 and
  // 0.99 before command 1 wait 300 + 0 ms. Negative numbers wait 0 ms, and so do a text in place
  // of a number and a bare number in place of the object.
  const std::vector<Case> cases = {
      {{{"0", {{"delayBefore", 400}}}}, 400, kWentWrongMs},
      {{{"0", {{"delayAfter", 300.9}}}, {"1", {{"delayBefore", 0.99}}}}, 300, kWentWrongMs},
      {{{"0", {{"delayBefore", -5000000}, {"delayAfter", -1e300}}}}, 0, kWentWrongMs},
      {{{"0", {{"delayBefore", "60000"}}}, {"1", 60000}}, 0, kWentWrongMs},
  };
  // One script serves all cases: each takes two replies, the batch and the empty object that ends
  // its session, so four cases make eight.
  std::vector<ScriptedReply> replies;
  for (const Case& c : cases) {
    replies.push_back(
        jsonReply({{"session", "S"},
                   {"commands", batch(kSerialA, {tokenInfoFrame(), tokenInfoFrame()}, {{"cmdMeta", c.meta}})}}));
    replies.push_back(jsonReply(json::object()));
  }
  start({device(kSerialA)}, replies);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta.dump());
    std::string message;
    const auto begin = std::chrono::steady_clock::now();
    client().PerformDeviceUpdate(kSerialA, message);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMs));
    EXPECT_LT(took, std::chrono::milliseconds(c.belowMs));
  }
  // The log is not cleared between cases, so it holds 2 * 4 = 8 frames: odd delay values never
  // cost a frame.
  EXPECT_EQ(framesReceived(kSerialA).size(), 2 * cases.size());
}

TEST_F(ServerSession, AReconnectAfterAFirmwareRestartReachesTheRestartedDevice) {
  devsim::DeviceSpec old = device(kSerialA);
  old.firmwareMajor = 1;
  old.firmwareMinor = 15;
  // reconnectPort stands under key "1", so the port is reopened after the firmware command and
  // before the last token-info request. The device is away for 1000 ms in between.
  start({old},
        {jsonReply({{"session", "S"},
                    {"commands", batch(kSerialA, {tokenInfoFrame(), setFirmwareFrame(1, 16, 1000), tokenInfoFrame()},
                                       {{"cmdMeta", {{"1", {{"reconnectPort", true}}}}}})}}),
         jsonReply(json::object())});
  std::string message;
  client().PerformDeviceUpdate(kSerialA, message);
  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 1u);
  const json& answers = posted[0]["deviceCmds"];
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(tokenInfoOf(unbase64(answers[0])).firmwareMinor, 15u);
  // The firmware command is answered on the old port, before the device goes away.
  EXPECT_EQ(devsim::Message::parse(unbase64(answers[1])).u(1), 0u);
  EXPECT_EQ(tokenInfoOf(unbase64(answers[2])).firmwareMinor, 16u);
  EXPECT_TRUE(client_tests::recordsAt(m_log, 'E').empty());
}

TEST_F(ServerSession, ThreeFailedReopensFailTheRestOfTheBatch) {
  // The device stays away for 30000 ms, well beyond the three pauses of 3 s between attempts, so
  // no attempt to reopen can find it.
  start({device(kSerialA)},
        {jsonReply({{"session", "S"},
                    {"commands", batch(kSerialA, {setFirmwareFrame(2, 4, 30000), tokenInfoFrame(), tokenInfoFrame()},
                                       {{"cmdMeta", {{"0", {{"reconnectPort", true}}}}}})}}),
         jsonReply(json::object())});
  std::string message;
  const auto begin = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  client().PerformDeviceUpdate(kSerialA, message);
  testing::internal::GetCapturedStderr();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(9000)) << "three pauses of 3 s";
  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 1u);
  // Only command 0, sent before the restart, has an answer. Commands 1 and 2 are still tried, and
  // each logs its own failed write.
  ASSERT_EQ(posted[0]["deviceCmds"].size(), 1u);
  EXPECT_EQ(client_tests::recordsAt(m_log, 'E'),
            (std::vector<std::string>{"Write of cmd 1, 2 bytes failed", "Write of cmd 2, 2 bytes failed"}));
}

TEST_F(ServerSession, AnAnswerOver512BytesIsPostedWholeAndTheNextAnswerIsItsOwn) {
  // A backup piece as the device sends it: more follows (0x90), 1536 bytes.
  Bytes piece(1536);
  // The pattern repeats every 256 bytes (i = 37 gives 259, stored as 3), so shifted bytes show up
  // in the comparison, and a lost piece shows in the length.
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 7);
  const Bytes backupAnswer = devsim::ProtoWriter().varint(1, 0x90).varint(2, 1234).bytes(3, piece).data();
  start({device(kSerialA)},
        {jsonReply({{"session", "S"}, {"commands", batch(kSerialA, {tokenInfoFrame(), tokenInfoFrame()})}}),
         jsonReply(json::object())});
  // Queued after start(), so that it answers the first frame of the batch and not a request made
  // while the module loads.
  m_sim->answerNextWith(kSerialA, {backupAnswer});
  std::string message;
  client().PerformDeviceUpdate(kSerialA, message);
  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(posted[0]["deviceCmds"].size(), 2u);
  EXPECT_EQ(unbase64(posted[0]["deviceCmds"][0]), backupAnswer);
  // Bytes left over from the long answer would be read here in place of the second command's own
  // answer.
  EXPECT_EQ(tokenInfoOf(unbase64(posted[0]["deviceCmds"][1])).serial, kSerialA);
}

TEST_F(ServerSession, AFrameThatIsNotTextEndsTheBatchAndTheLoopGoesOn) {
  // In the first batch the number 5 is met before any frame is sent. In the second a good frame
  // precedes the value false, so the exception comes after one exchange with the device.
  start({device(kSerialA)},
        {jsonReply({{"session", "S"}, {"commands", {{"serialNumber", kSerialA}, {"deviceCmds", {5}}}}}),
         jsonReply({{"listDevices", true}, {"deviceCmds", {base64(tokenInfoFrame()), false}}}),
         jsonReply({{"message", "Done"}})});
  std::string message;
  testing::internal::CaptureStderr();
  client().PerformDeviceUpdate(kSerialA, message);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "Done");
  const auto posted = postedResults(m_server->requests());
  ASSERT_EQ(posted.size(), 2u);
  // With no answers and no device list the posted body is JSON null, not an empty object.
  EXPECT_EQ(posted[0], json()) << "nothing but what the batch left: no answers";
  // The device list was made before the frames were tried and survives the exception; the answer
  // to the first frame is dropped with its batch.
  EXPECT_EQ(posted[1], json({{"devices", {kSerialA}}}));
  ASSERT_EQ(client_tests::recordsAt(m_log, 'E').size(), 2u);
  // rfind() with position 0 can match only at the start, so 0 means that the record begins with
  // this text.
  EXPECT_EQ(client_tests::recordsAt(m_log, 'E')[0].rfind(
                "Exception while performing command [json.exception.type_error.302]", 0),
            0u)
      << client_tests::recordsAt(m_log, 'E')[0];
  EXPECT_NE(stderrText.find("[json.exception.type_error.302]"), std::string::npos);
  EXPECT_EQ(framesReceived(kSerialA).size(), 1u) << "the frame before the bad one went out";
}

TEST_F(ServerSession, APortThatDoesNotOpenEndsTheLoopWithThatBatchAsTheAnswer) {
  start({device(kSerialA)},
        {jsonReply({{"session", "S"}, {"commands", batch(kSerialA, {tokenInfoFrame()})}}),
         jsonReply(batch("NOSUCHDEVICE", {tokenInfoFrame()}, {{"message", "Device gone"}, {"error", true}})),
         jsonReply({{"message", "never asked for"}})});
  client_tests::ProgressEvents progress;
  client().m_notifyHandler = &progress;
  std::string message;
  testing::internal::CaptureStderr();
  // The port is looked up by the serial number in the batch, not by the one passed to the call.
  // The batch that cannot be opened carries "error": true, which makes the result false and its
  // message a warning in the log.
  EXPECT_FALSE(client().PerformDeviceUpdate(kSerialA, message));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "Device gone");
  // One GET and one post of the first batch's results; the third reply stays unused.
  EXPECT_EQ(m_server->requests().size(), 2u);
  EXPECT_TRUE(progress.deliver().empty()) << "the last batch's message is the answer, not progress";
  EXPECT_EQ(client_tests::recordsAt(m_log, 'W'), std::vector<std::string>{"Device gone"});
}

TEST_F(ServerSession, AFirmwareUpdateFromEndToEnd) {
  devsim::DeviceSpec old = device(kSerialA);
  old.firmwareMajor = 1;
  old.firmwareMinor = 15;
  // Five replies, hence five requests: the opening GET and four posts, which carry the device
  // list, the old version, the answer to the firmware command and the new version.
  start({old, device(kSerialB)},
        {jsonReply({{"session", "U-1"}, {"commands", {{"listDevices", true}, {"message", "Looking for the device"}}}}),
         jsonReply(batch(kSerialA, {tokenInfoFrame()}, {{"message", "Reading the firmware version"}})),
         jsonReply(batch(kSerialA, {setFirmwareFrame(1, 16, 500)},
                         {{"message", "Installing firmware 1.16"}, {"cmdMeta", {{"0", {{"reconnectPort", true}}}}}})),
         jsonReply(batch(kSerialA, {tokenInfoFrame()}, {{"message", "Checking the new firmware"}})),
         jsonReply({{"message", "Firmware updated to 1.16"}, {"error", false}})});
  initialiseModule();
  client_tests::ProgressEvents progress;
  client().m_notifyHandler = &progress;
  std::string message;
  ASSERT_TRUE(client().PerformDeviceUpdate(kSerialA, message));
  EXPECT_EQ(message, "Firmware updated to 1.16");

  std::vector<std::string> texts;
  for (const auto& event : progress.deliver()) {
    EXPECT_EQ(event.id, kEventId);
    EXPECT_EQ(event.extraLong, 0);
    texts.push_back(event.text);
  }
  // Four messages came with work and are progress; the fifth came without any and was returned in
  // message instead.
  EXPECT_EQ(texts, (std::vector<std::string>{"Looking for the device", "Reading the firmware version",
                                             "Installing firmware 1.16", "Checking the new firmware"}));
  const auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, "/updates/update?version=3.2&sn=1F0000000009&checkOnly=false");
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("session"), "U-1");
  const auto posted = postedResults(requests);
  EXPECT_EQ(posted[0], json({{"devices", {kSerialA, kSerialB}}}));
  // posted[1] and posted[3] answer the same token-info frame before and after the restart, so the
  // minor version goes from 15 to 16.
  EXPECT_EQ(tokenInfoOf(unbase64(posted[1]["deviceCmds"][0])).firmwareMinor, 15u);
  EXPECT_EQ(tokenInfoOf(unbase64(posted[3]["deviceCmds"][0])).firmwareMinor, 16u);
  EXPECT_TRUE(m_sim->requests(kSerialB).empty()) << "nothing reached the other device";

  // The next manager command finds the device with its new firmware.
  ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  CK_TOKEN_INFO info{};
  ASSERT_EQ(g_ptr->C_GetTokenInfo(0, &info), CKR_OK);
  // PKCS #11 pads this field with blanks and does not end it with a null, so the length is given:
  // the 12 characters of the serial number.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 12), kSerialA);
  EXPECT_EQ(info.firmwareVersion.major, 1);
  EXPECT_EQ(info.firmwareVersion.minor, 16);
  g_ptr->C_Finalize(nullptr);
}

TEST_F(ServerSession, AJoinWithAPromptThenTheAnswerThenADomainCreation) {
  // JoinDomain uses the first two replies and stops at the prompt, JoinDomainNext the next two,
  // and CreateDomain the last two.
  start({device(kSerialA)}, {jsonReply({{"session", "J-1"}, {"commands", {{"listDevices", true}}}}),
                             jsonReply({{"prompt", true}, {"message", "Join domain Main?"}}),
                             jsonReply(batch(kSerialA, {tokenInfoFrame()}, {{"message", "Leaving it as it is"}})),
                             jsonReply({{"message", "Not joined"}}),
                             jsonReply({{"session", "C-1"}, {"commands", batch(kSerialA, {tokenInfoFrame()})}}),
                             jsonReply({{"message", "Domain created"}})});
  std::string message, session;
  bool prompt = false;
  EXPECT_TRUE(client().JoinDomain(kSerialA, message, session, prompt));
  EXPECT_EQ(session, "J-1");
  EXPECT_TRUE(prompt);
  EXPECT_EQ(message, "Join domain Main?");

  // The session comes from the first call's output and is sent with the answer. false is posted as
  // "promptResponse":0, and the batch that follows is worked off before the call returns.
  EXPECT_TRUE(client().JoinDomainNext(session, message, false));
  EXPECT_EQ(message, "Not joined");
  EXPECT_TRUE(client().CreateDomain(kSerialA, message));
  EXPECT_EQ(message, "Domain created");

  const auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].target, "/updates/joindomain?version=3.2&sn=1F0000000009");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, R"({"promptResponse":0})");
  EXPECT_EQ(requests[2].header("session"), "J-1");
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(requests[3].jsonBody()["deviceCmds"].size(), 1u);
  EXPECT_EQ(requests[4].method, "GET");
  EXPECT_EQ(requests[4].target, "/updates/createdomain?version=3.2&sn=1F0000000009");
  // The body of the preceding post must not be carried over into this GET.
  EXPECT_EQ(requests[4].body, "");
  EXPECT_EQ(requests[4].header("session"), "J-1") << "the earlier session header stays";
  EXPECT_EQ(requests[5].header("session"), "C-1");
  EXPECT_EQ(framesReceived(kSerialA).size(), 2u);
}

TEST_F(ServerSession, WithoutTheMakersModuleNoDeviceIsTouched) {
  start({device(kSerialA)}, {jsonReply({{"session", "S"}, {"commands", batch(kSerialA, {tokenInfoFrame()})}}),
                             jsonReply({{"session", "S"}, {"commands", {{"listDevices", true}}}}),
                             jsonReply(batch(kSerialA, {tokenInfoFrame()}))});
  // Kept so that the pointer can be put back: TearDown() finalises the module through g_ptr and
  // would skip that if it stayed null.
  CK_FUNCTION_LIST* const loaded = g_ptr;
  std::string message;
  g_ptr = nullptr;
  EXPECT_EQ(client_tests::failureOf([&] { client().PerformDeviceUpdate(kSerialA, message); }),
            "Function not available - not an Calderix device.");
  g_ptr = loaded;
  // The module is loaded but counts as having none of the vendor functions. The flag is not
  // restored here; the next start() loads the module and asserts it anew.
  gs_vexorFunctions.flag = 0;
  EXPECT_THROW(client().CheckForDeviceUpdate(kSerialA, message), zymutil::Exception);
  // Here the refusal is reached through a frame batch at the top level of the reply, after the
  // answer to a prompt.
  EXPECT_THROW(client().JoinDomainNext("S", message, true), zymutil::Exception);
  EXPECT_TRUE(m_sim->requests(kSerialA).empty());
  // Each of the three calls made its one request and threw on the reply, before touching a device.
  EXPECT_EQ(m_server->requests().size(), 3u) << "no results were posted";
}

}  // namespace
