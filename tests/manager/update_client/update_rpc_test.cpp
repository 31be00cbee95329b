// The update-server client against the update-server simulator: every
// endpoint's request as the server logged it, and the replies it refuses.
#include "vexor_rpc/update_rpc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_test_support.h"
#include "update_server.h"

using client_tests::failureOf;
using nlohmann::json;
using testing_support::closeWithoutAnswer;
using testing_support::closingConnection;
using testing_support::jsonReply;
using testing_support::kJsonContentTypeLine;
using testing_support::LoggedRequest;
using testing_support::ScriptedReply;
using testing_support::textReply;
using testing_support::UpdateServer;

namespace {

constexpr int kEventId = 6000;
// Compared as one whole header value, so the missing blank after the semicolon and the capitals of
// the charset both matter.
constexpr const char* kJsonType = "application/json;charset=UTF-8";

// The client with its HTTP handle within reach of the test.
class Client : public UpdateRPC {
 public:
  Client() : UpdateRPC(kEventId) {}
  // Hands out a reference to the very handle the client sends with, so a setting made here applies
  // to its next request. The stall test shortens the time-out this way before it calls the client.
  zymutil::CCURLHelper& curl() { return m_curl; }
};

// Checks what the plain GETs have in common and compares the target whole, so the order of the
// query parameters counts too. Content-Type and session are left to the callers, because they
// differ: a client that has posted before still sends them with a later GET.
void expectPlainGet(const LoggedRequest& request, const std::string& target) {
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, target);
  EXPECT_EQ(request.header("User-Agent"), "Vexor Tool");
  EXPECT_EQ(request.header("Expect"), std::nullopt);
  EXPECT_EQ(request.body, "");
}

class UpdateClient : public ::testing::Test {
 protected:
  // The environment belongs to the process and not to the fixture, so the clean-up sits here,
  // where it runs even when a failed ASSERT leaves the test body early.
  void TearDown() override { client_tests::clearProxyEnvironment(); }
  // A server with these replies, and the client's environment pointing at it.
  UpdateServer& serve(std::vector<ScriptedReply> replies) {
    // The fixture owns the server, so the reference returned below stays valid until serve() is
    // called again or the fixture goes away. Tests call serve() before they make their Client, so
    // that the exported environment is in place by then.
    m_server = std::make_unique<UpdateServer>(std::move(replies));
    m_server->exportEnvironment();
    return *m_server;
  }
  std::unique_ptr<UpdateServer> m_server;
};

// The ten replies are used up in order, one for each call below, so a reply and its call have to
// be moved together. A true result means that an update is offered: the first reply, with
// versionOk false and updateUrl "U", gives true and "U", while versionOk true gives false.
TEST_F(UpdateClient, VersionRepliesOneAfterAnotherOnOneClient) {
  ScriptedReply emptyBody = textReply(200, "", {kJsonContentTypeLine});
  UpdateServer& server =
      serve({jsonReply({{"versionOk", false}, {"updateUrl", "U"}}), jsonReply({{"versionOk", true}}),
             jsonReply(json::object()), jsonReply({{"versionOk", "no"}}), jsonReply({{"versionOk", false}}),
             jsonReply({{"versionOk", false}}, 404), emptyBody, closingConnection(textReply(200, "not json")),
             closeWithoutAnswer(), textReply(200, R"({"versionOk":false,"updateUrl":"plain"})")});
  Client client;
  std::string url = "unchanged";
  EXPECT_TRUE(client.CheckForToolUpdate(url));
  EXPECT_EQ(url, "U");
  // Set back so that the check after the next three calls can show that a false result leaves the
  // caller's URL alone.
  url = "unchanged";
  EXPECT_FALSE(client.CheckForToolUpdate(url));
  EXPECT_FALSE(client.CheckForToolUpdate(url));
  EXPECT_FALSE(client.CheckForToolUpdate(url)) << "a versionOk that is not a bool counts as absent";
  EXPECT_EQ(url, "unchanged");
  // Here versionOk is false but there is no updateUrl to pass on. That is reported as a
  // communication error, with the 200 the server sent as its number.
  EXPECT_EQ(failureOf([&] { client.CheckForToolUpdate(url); }),
            "Update check failed - error 200 encountered while communicating with the server.");
  EXPECT_EQ(failureOf([&] { client.CheckForToolUpdate(url); }),
            "Update check failed - error 404 encountered while communicating with the server.");
  // An empty body is refused before it is parsed: the message carries the status 200 and not a
  // JSON parse error, as the next reply does.
  EXPECT_EQ(failureOf([&] { client.CheckForToolUpdate(url); }),
            "Update check failed - error 200 encountered while communicating with the server.");
  // rfind with start position 0 can match at the very beginning only, so a result of 0 means
  // "starts with". The rest of the text comes from the JSON library and is left open.
  EXPECT_EQ(
      failureOf([&] { client.CheckForToolUpdate(url); }).rfind("Update check failed: [json.exception.parse_error", 0),
      0u);
  EXPECT_EQ(failureOf([&] { client.CheckForToolUpdate(url); }),
            std::string("Update check failed: ") + curl_easy_strerror(CURLE_GOT_NOTHING));
  EXPECT_TRUE(client.CheckForToolUpdate(url)) << "the version reply's content type is not examined";
  EXPECT_EQ(url, "plain");

  const auto requests = server.requests();
  // Ten calls have to give ten requests. The one whose connection was closed without an answer
  // counts as well, and it must not be sent a second time.
  ASSERT_EQ(requests.size(), 10u);
  for (const LoggedRequest& request : requests) {
    expectPlainGet(request, "/updates/version?version=3.2");
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_EQ(request.header("session"), std::nullopt);
  }
}

// There is no serve() here, so no server is announced in the environment. The call is expected to
// end at the host name lookup, with the usual prefix in front of the reason.
TEST_F(UpdateClient, UnconfiguredBuildsReachNobody) {
  Client client;
  std::string url;
  EXPECT_EQ(failureOf([&] { client.CheckForToolUpdate(url); }),
            "Update check failed: Could not resolve server host name");
}

// Each call sends a single GET and takes its result from the commands object of that reply. The
// fifth reply does have a session, but it is the number 7 and not a string, so it counts as absent
// and no further request follows.
TEST_F(UpdateClient, DeviceExchangesWithoutASessionTakeTheirAnswerFromTheFirstReply) {
  UpdateServer& server = serve({
      jsonReply({{"commands", {{"updateAvailable", true}, {"message", "M"}}}}),
      jsonReply({{"commands", {{"error", true}, {"message", "Refused"}}}}),
      jsonReply({{"commands", {{"prompt", true}, {"message", "Join?"}}}}),
      jsonReply({{"commands", json::object()}}),
      jsonReply({{"commands", {{"updateAvailable", "yes"}}}, {"session", 7}}),
  });
  Client client;
  testing_support::ScopedLogCapture log;
  std::string message = "before";
  EXPECT_TRUE(client.CheckForDeviceUpdate("1F0000000009", message));
  EXPECT_EQ(message, "M");
  // An error flag in the commands makes the call return false without throwing. Its message goes
  // to the caller and also into the log at level 'W'; the "M" of the successful check before it
  // must not appear there.
  EXPECT_FALSE(client.PerformDeviceUpdate("1F0000000009", message));
  EXPECT_EQ(message, "Refused");
  EXPECT_EQ(client_tests::recordsAt(log, 'W'), std::vector<std::string>{"Refused"});
  // Both start with values the call has to overwrite: the session becomes empty because the reply
  // names none, and prompt becomes true.
  std::string session = "old";
  bool prompt = false;
  EXPECT_TRUE(client.JoinDomain("1F0000000009", message, session, prompt));
  EXPECT_EQ(message, "Join?");
  EXPECT_TRUE(prompt);
  EXPECT_EQ(session, "");
  // An empty commands object is a success here, since nothing in it reports an error. The device
  // check below differs: without a usable updateAvailable it answers false.
  EXPECT_TRUE(client.CreateDomain("1F0000000009", message));
  EXPECT_EQ(message, "Join?") << "no message: the caller's text stays";
  EXPECT_FALSE(client.CheckForDeviceUpdate("1F0000000009", message)) << "members of the wrong type count as absent";

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Checking for an update and performing it share one endpoint and differ in checkOnly alone, so
  // a wrong value there would turn a mere check into an update.
  expectPlainGet(requests[0], "/updates/update?version=3.2&sn=1F0000000009&checkOnly=true");
  expectPlainGet(requests[1], "/updates/update?version=3.2&sn=1F0000000009&checkOnly=false");
  expectPlainGet(requests[2], "/updates/joindomain?version=3.2&sn=1F0000000009");
  expectPlainGet(requests[3], "/updates/createdomain?version=3.2&sn=1F0000000009");
}

// Unescaped, the second serial number would add a checkOnly parameter of its own, and the '#' of
// the last would start a fragment, which is not sent to a server. Escaped, "X&checkOnly=false"
// stays a single sn value and the client's own checkOnly=true follows it. A blank becomes %20, not
// a plus sign.
TEST_F(UpdateClient, SerialNumbersAreEscapedInTheQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"1F0000000009", "1F0000000009"},
                                                                  {"X&checkOnly=false", "X%26checkOnly%3Dfalse"},
                                                                  {"A B", "A%20B"},
                                                                  {"#1", "%231"}};
  std::vector<ScriptedReply> replies;
  // One reply for each case. The empty commands object is enough for the call to return normally,
  // and its result is of no interest here.
  for (size_t i = 0; i < cases.size(); ++i) replies.push_back(jsonReply({{"commands", json::object()}}));
  UpdateServer& server = serve(replies);
  Client client;
  std::string message;
  for (const auto& c : cases) client.CheckForDeviceUpdate(c.first, message);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(requests[i].target, "/updates/update?version=3.2&sn=" + cases[i].second + "&checkOnly=true");
}

// The first six replies fail at different stages: the status, the shape of the JSON (commands that
// are a number, or missing), the parsing, the connection, and a top-level array. The seventh is
// good and shows that the same client still works after all of them.
TEST_F(UpdateClient, FirstRepliesTheExchangeRefuses) {
  UpdateServer& server =
      serve({jsonReply({{"error", "x"}}, 500), jsonReply({{"commands", 5}}), jsonReply({{"session", "S"}}),
             closingConnection(textReply(200, "<html>")), closeWithoutAnswer(), jsonReply(json::array({1})),
             jsonReply({{"commands", {{"message", "still usable"}}}})});
  Client client;
  std::string message = "kept";
  EXPECT_EQ(failureOf([&] { client.CheckForDeviceUpdate("S1", message); }), "Update failed, server error: 500");
  EXPECT_EQ(failureOf([&] { client.CheckForDeviceUpdate("S1", message); }),
            "Update failed: unable to parse server response.");
  EXPECT_EQ(failureOf([&] { client.CheckForDeviceUpdate("S1", message); }),
            "Update failed: unable to parse server response.");
  EXPECT_EQ(failureOf([&] {
              client.CheckForDeviceUpdate("S1", message);
            }).rfind("Update failed: [json.exception.parse_error", 0),
            0u);
  EXPECT_EQ(failureOf([&] { client.CheckForDeviceUpdate("S1", message); }),
            std::string("Update failed: ") + curl_easy_strerror(CURLE_GOT_NOTHING));
  // A top-level array surfaces as the JSON library's own type_error, without the "Update failed"
  // prefix, so the exception type is checked here and not a text.
  EXPECT_THROW(client.CheckForDeviceUpdate("S1", message), json::type_error);
  // None of the six refused replies may have touched the caller's text.
  EXPECT_EQ(message, "kept");
  EXPECT_FALSE(client.CheckForDeviceUpdate("S1", message));
  EXPECT_EQ(message, "still usable");
  EXPECT_EQ(server.requests().size(), 7u);
}

TEST_F(UpdateClient, APromptAnswerIsPostedWithTheSessionAndLaterRequestsKeepTheHeaders) {
  // The answers to the two posts carry their message at the top level, while the reply to the GET
  // has it inside commands.
  UpdateServer& server = serve({jsonReply({{"message", "Declined"}}), jsonReply({{"message", "Accepted"}}),
                                jsonReply({{"commands", {{"message", "Created"}}}})});
  Client client;
  std::string message;
  // The answer travels in the body as promptResponse, 0 for false and 1 for true, and the session
  // travels in a header. The result is true for a declined prompt as well: it tells that the
  // exchange worked, not what was answered.
  EXPECT_TRUE(client.JoinDomainNext("S-1", message, false));
  EXPECT_EQ(message, "Declined");
  EXPECT_TRUE(client.JoinDomainNext("S-2", message, true));
  EXPECT_EQ(message, "Accepted");
  // Sent through the same client on purpose: its handle was last used for a post and has to go
  // back to a GET without a body.
  EXPECT_TRUE(client.CreateDomain("1F0000000009", message));
  EXPECT_EQ(message, "Created");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/updates/results");
    EXPECT_EQ(requests[i].header("Content-Type"), kJsonType);
    EXPECT_EQ(requests[i].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[i].header("User-Agent"), "Vexor Tool");
    // The announced length must match the bytes that arrived: {"promptResponse":0} gives 20.
    EXPECT_EQ(requests[i].header("Content-Length"), std::to_string(requests[i].body.size()));
  }
  EXPECT_EQ(requests[0].body, R"({"promptResponse":0})");
  EXPECT_EQ(requests[0].header("session"), "S-1");
  EXPECT_EQ(requests[1].body, R"({"promptResponse":1})");
  EXPECT_EQ(requests[1].header("session"), "S-2");
  // A GET after the posts: no body, but the headers the posts set stay.
  expectPlainGet(requests[2], "/updates/createdomain?version=3.2&sn=1F0000000009");
  EXPECT_EQ(requests[2].header("Content-Type"), kJsonType);
  // The value of the latest post stays; S-1 was replaced by it and not kept beside it.
  EXPECT_EQ(requests[2].header("session"), "S-2");
  // Unlike the two headers above, the length describes the body of one request, so it must not be
  // carried over.
  EXPECT_EQ(requests[2].header("Content-Length"), std::nullopt);
}

// One client goes through the cases in order, and each failure text is compared in full. No
// refused reply may change the caller's message or keep the client from the good reply at the end.
TEST_F(UpdateClient, PostedRepliesTheClientRefuses) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string failure;  // empty: a JSON parse error
  };
  // The content type line has to match to the letter: a blank, another case in the charset or in
  // the header name, or a missing charset is enough for a refusal. Those replies have the valid
  // body {}, so the type is the sole reason. In the "not JSON" case the body {"message": is 11
  // characters long, and the parser reports the end of input one further on, at column 12.
  const std::vector<Case> cases = {
      {"status 404", jsonReply({{"message", "m"}}, 404), "Server error: 404"},
      {"redirect", textReply(302, "", {"Location: /updates/results2", kJsonContentTypeLine}), "Server error: 302"},
      {"blank after the semicolon", textReply(200, "{}", {"Content-Type: application/json; charset=UTF-8"}),
       "Cannot parse server response: content type not supported"},
      {"no charset", textReply(200, "{}", {"Content-Type: application/json"}),
       "Cannot parse server response: content type not supported"},
      {"upper-case charset", textReply(200, "{}", {"Content-Type: application/json;charset=utf-8"}),
       "Cannot parse server response: content type not supported"},
      {"lower-case header name", textReply(200, "{}", {"content-type: application/json;charset=UTF-8"}),
       "Cannot parse server response: content type not supported"},
      {"no content type", textReply(200, "{}"), "Cannot parse server response: content type not supported"},
      {"not JSON", closingConnection(textReply(200, "{\"message\":", {kJsonContentTypeLine})),
       "Cannot parse server response: [json.exception.parse_error.101] parse error at line 1, column 12: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"closed", closeWithoutAnswer(),
       std::string("Server connection failed: ") + curl_easy_strerror(CURLE_GOT_NOTHING)},
  };
  // Built from the table, so that replies and calls cannot get out of step when a case is added.
  // The usable reply has to come last.
  std::vector<ScriptedReply> replies;
  for (const Case& c : cases) replies.push_back(c.reply);
  replies.push_back(jsonReply({{"message", "usable"}}));
  UpdateServer& server = serve(replies);
  Client client;
  std::string message = "kept";
  for (const Case& c : cases) {
    // All cases share the one check below, so the name is what tells them apart in a failure
    // report.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { client.JoinDomainNext("S", message, true); }), c.failure);
  }
  EXPECT_EQ(message, "kept");
  EXPECT_TRUE(client.JoinDomainNext("S", message, true));
  EXPECT_EQ(message, "usable");
  // Nine cases and the good reply make ten requests. Following the redirect would add an eleventh
  // and shift the later replies to the wrong calls.
  EXPECT_EQ(server.requests().size(), cases.size() + 1) << "the redirect was not followed";
}

// An answer longer than the protocol has reason for (a whole firmware image
// included) fails the operation with its usual message. (The helper's own
// test takes an answer whose length is not announced.)
TEST_F(UpdateClient, AnAnswerBeyondTheLimitFails) {
  // One byte above the limit, the smallest length that has to be refused.
  const std::string tooLong = std::to_string(zymutil::CCURLHelper::kMaxBodySize + 1);
  // Announces the excessive length but carries just the two bytes {}, so the client has to give up
  // on the strength of the header, without receiving that much data.
  const auto announced = [&] {
    ScriptedReply reply =
        textReply(200, "{}", {kJsonContentTypeLine, "Content-Length: " + tooLong, "Connection: close"});
    reply.contentLength = false;
    return reply;
  };
  // One reply for each of the three operations below. The result can be ignored because the
  // fixture keeps the server alive.
  serve({announced(), announced(), announced()});
  Client client;
  std::string url, message;
  const std::string exceeded = curl_easy_strerror(CURLE_FILESIZE_EXCEEDED);
  // The transport error is the same in all three cases; the prefix depends on the operation that
  // met it.
  EXPECT_EQ(failureOf([&] { client.CheckForToolUpdate(url); }), "Update check failed: " + exceeded);
  EXPECT_EQ(failureOf([&] { client.CheckForDeviceUpdate("S1", message); }), "Update failed: " + exceeded);
  EXPECT_EQ(failureOf([&] { client.JoinDomainNext("S", message, true); }), "Server connection failed: " + exceeded);
}

// The limit has to run out before the 8000 ms stall does, otherwise the late reply would arrive
// and the call would succeed. The failure has a text of its own, where other transport errors show
// curl's.
TEST_F(UpdateClient, AStalledReplyEndsWithATimeOut) {
  ScriptedReply stalled = jsonReply({{"message", "late"}});
  stalled.stallMs = 8000;
  serve({stalled});
  Client client;
  client.curl().SetStallTimeOut(2);
  std::string message;
  EXPECT_EQ(failureOf([&] { client.JoinDomainNext("S", message, true); }),
            "Server connection failed: Connection to server timed out");
}

TEST_F(UpdateClient, CertificateRequestBodyAndReplies) {
  UpdateServer& server =
      serve({jsonReply({{"commands", {{"error", true}, {"message", "M"}}}}), jsonReply(json::object()),
             jsonReply({{"commands", {{"message", "Mailed"}}}}), jsonReply({{"m", 1}}, 500),
             closingConnection(textReply(200, "nope", {kJsonContentTypeLine})), closeWithoutAnswer(),
             jsonReply({{"commands", "text"}})});
  Client client;
  // Names under .invalid never resolve, so a certificate request built from this URL would fail.
  // The seven requests the server logs show that it is not used.
  client.SetURL("https://elsewhere.invalid/updates");  // moves the endpoints, not the certificate request
  std::string message = "kept";
  // The line breaks matter: inside the JSON body each must arrive as a backslash and an n.
  const std::string csr = "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";
  // The blank and line end after the serial number must not reach the server; the body check below
  // expects the bare number. The error flag in the reply gives false, not an exception.
  EXPECT_FALSE(client.GetCert("1F0000000009 \r\n", "user@example.com", csr, message));
  EXPECT_EQ(message, "M");
  message = "kept";
  // An object without commands counts as success here and leaves the message alone, whereas the
  // device exchanges refuse such a reply.
  EXPECT_TRUE(client.GetCert("1F0000000009", "user@example.com", csr, message));
  EXPECT_EQ(message, "kept");
  EXPECT_TRUE(client.GetCert("1F0000000009\t", "\xC3\xA9@example.com", csr, message));
  EXPECT_EQ(message, "Mailed");
  // Failures of the post itself keep their own text, and the certificate prefix is put before it,
  // so a lost connection shows two prefixes in a row.
  EXPECT_EQ(failureOf([&] { client.GetCert("1F", "e@x", csr, message); }),
            "Certificate request failed: Server error: 500");
  EXPECT_EQ(failureOf([&] {
              client.GetCert("1F", "e@x", csr, message);
            }).rfind("Certificate request failed: Cannot parse server response: [json.exception.parse_error", 0),
            0u);
  EXPECT_EQ(
      failureOf([&] { client.GetCert("1F", "e@x", csr, message); }),
      std::string("Certificate request failed: Server connection failed: ") + curl_easy_strerror(CURLE_GOT_NOTHING));
  // The body is valid JSON, but its commands are a string where an object is needed, so the error
  // comes from reading the members and not from the parser.
  EXPECT_EQ(failureOf([&] {
              client.GetCert("1F", "e@x", csr, message);
            }).rfind("Certificate request failed: [json.exception.type_error", 0),
            0u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 7u);
  for (const LoggedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/certs/request?version=3.2");
    EXPECT_EQ(request.header("Content-Type"), kJsonType);
    EXPECT_EQ(request.header("session"), std::nullopt);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
  }
  // The JSON library keeps object members sorted by key and dump() without arguments writes no
  // blanks, which makes a byte-for-byte comparison possible.
  EXPECT_EQ(requests[0].body, json({{"csr", csr}, {"deviceSN", "1F0000000009"}, {"email", "user@example.com"}}).dump());
  // In this raw string \n stands for two characters, a backslash and an n, which is how the line
  // breaks have to be escaped.
  EXPECT_EQ(requests[0].body.rfind(R"({"csr":"-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n)", 0), 0u)
      << "compact, members in key order";
  EXPECT_NE(requests[0].body.find(R"(","deviceSN":"1F0000000009","email":"user@example.com"})"), std::string::npos);
  EXPECT_NE(requests[2].body.find("\"email\":\"\xC3\xA9@example.com\"}"), std::string::npos) << "UTF-8, not escaped";
  // The tab after the third serial number must be gone as well.
  EXPECT_NE(requests[2].body.find("\"deviceSN\":\"1F0000000009\","), std::string::npos);
}

}  // namespace
