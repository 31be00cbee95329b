// The HTTP transfer helper against the update-server simulator: headers both
// ways, status codes, certificate checks, stalls and the proxy rule.
#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "client_test_support.h"
#include "update_server.h"
#include "zymutil/curl_helper.h"
#include "zymutil/transfer_cancel.h"
#include "zymutil/util.h"

using testing_support::closeWithoutAnswer;
using testing_support::jsonReply;
using testing_support::RefusingPort;
using testing_support::ScriptedReply;
using testing_support::ServerCertificate;
using testing_support::textReply;
using testing_support::UpdateServer;
using zymutil::CCURLHelper;

namespace {

// A helper set up as the update client sets its own: trusting the test CA.
class Helper : public CCURLHelper {
 public:
  explicit Helper(const UpdateServer& server) {
    curl_easy_setopt(GetCURL(), CURLOPT_CAINFO, server.caFile().c_str());
    // libcurl may have a default certificate directory built in; clearing it leaves the test CA as
    // the only trust anchor.
    curl_easy_setopt(GetCURL(), CURLOPT_CAPATH, nullptr);
  }
  // Base class state that is already settled after SetURL, before a transfer runs, as the proxy
  // tests below rely on.
  bool proxyUsed() const { return m_proxyUsed; }
};

std::string bodyOf(wxMemoryOutputStream& out) {
  std::string body(out.GetSize(), '\0');
  // An empty body skips the copy and gives an empty string.
  if (!body.empty()) out.CopyTo(&body[0], body.size());
  return body;
}

// The odd spellings pin the parsing rules: blanks and tabs around the value go, blanks before the
// colon go, and a repeated header is joined with a comma. An empty header and an absent one both
// read as an empty string.
TEST(HttpHelper, ResponseHeadersAreStoredAsSentNameForName) {
  UpdateServer server(
      {textReply(200, "{}",
                 {"Content-Type: application/json;charset=UTF-8", "X-No-Blank:value", "Set-Cookie: A", "Set-Cookie: B",
                  "X-Empty:", "X-Tabs:\t\t v  ", "X-Name-Blank  : n", "x-lower: small"})});
  Helper helper(server);
  helper.SetURL(server.baseUrl() + "/headers");
  wxMemoryOutputStream out;
  ASSERT_EQ(helper.Download(out), CURLE_OK);
  EXPECT_EQ(bodyOf(out), "{}");
  EXPECT_EQ(helper.GetHeader("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(helper.GetHeader("X-No-Blank"), "value");
  EXPECT_EQ(helper.GetHeader("Set-Cookie"), "A,B");
  EXPECT_EQ(helper.GetHeader("X-Empty"), "");
  EXPECT_EQ(helper.GetHeader("X-Tabs"), "v");
  EXPECT_EQ(helper.GetHeader("X-Name-Blank"), "n");
  EXPECT_EQ(helper.GetHeader("x-lower"), "small");
  EXPECT_EQ(helper.GetHeader("content-type"), "") << "names are looked up exactly, case included";
  EXPECT_EQ(helper.GetHeader("X-Lower"), "");
  EXPECT_EQ(helper.GetHeader("Content-Length"), "2");
}

TEST(HttpHelper, ResponseHeadersDescribeTheLastTransferOnly) {
  UpdateServer server({textReply(200, "", {"X-First: 1"}), textReply(200, "", {"X-Second: 2"})});
  Helper helper(server);
  helper.SetURL(server.baseUrl() + "/a");
  ASSERT_EQ(helper.Perform(), CURLE_OK);
  EXPECT_EQ(helper.GetHeader("X-First"), "1");
  // The second transfer reuses the handle and URL. The headers of the first must be dropped when
  // it starts, or X-First would still be found.
  ASSERT_EQ(helper.Perform(), CURLE_OK);
  EXPECT_EQ(helper.GetHeader("X-First"), "");
  EXPECT_EQ(helper.GetHeader("X-Second"), "2");
}

TEST(HttpHelper, RequestHeadersGoWithEveryTransferAndAnEmptyValueRemovesTheHeader) {
  UpdateServer server({textReply(200, ""), textReply(200, "")});
  Helper helper(server);
  helper.SetUserAgent("Vexor Tool");
  helper.SetRequestHeader("X-Custom", "one");
  // An empty value does more than send nothing of its own: it also suppresses the header that
  // libcurl would add by itself, which the loop at the end checks for Expect and Accept.
  helper.SetRequestHeader("Expect", "");
  helper.SetRequestHeader("Accept", "");
  helper.SetURL(server.baseUrl() + "/first");
  ASSERT_EQ(helper.Perform(), CURLE_OK);
  // Setting a name again replaces its value; the other headers stay set and go out with the second
  // request too.
  helper.SetRequestHeader("X-Custom", "two");
  // A body large enough that libcurl would otherwise ask for 100-continue.
  const std::string body(2 * 1024 * 1024, 'x');
  curl_easy_setopt(helper.GetCURL(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl keeps only the pointer for POSTFIELDS, so body has to outlive the transfer. The size
  // is given separately, as a curl_off_t, because the option is read through variable arguments.
  curl_easy_setopt(helper.GetCURL(), CURLOPT_POSTFIELDS, body.data());
  helper.SetURL(server.baseUrl() + "/second");
  ASSERT_EQ(helper.Perform(), CURLE_OK);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Custom"), "one");
  EXPECT_EQ(requests[1].header("X-Custom"), "two");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body.size(), body.size());
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("User-Agent"), "Vexor Tool");
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    EXPECT_EQ(request.header("Accept"), std::nullopt) << "libcurl's own default left out";
  }
}

TEST(HttpHelper, StatusCodesAreNoFailureAndRedirectsAreNotFollowed) {
  UpdateServer server({textReply(404, "missing"), textReply(302, "", {"Location: /elsewhere"})});
  Helper helper(server);
  EXPECT_EQ(helper.GetResponseCode(), 0) << "no transfer yet";
  helper.SetURL(server.baseUrl() + "/missing");
  wxMemoryOutputStream out;
  // CURLE_OK means only that an HTTP answer arrived. Callers must ask GetResponseCode() to tell a
  // 404 from a 200, and the error page's body is delivered like any other.
  ASSERT_EQ(helper.Download(out), CURLE_OK);
  EXPECT_EQ(helper.GetResponseCode(), 404);
  EXPECT_EQ(bodyOf(out), "missing");
  helper.SetURL(server.baseUrl() + "/moved");
  ASSERT_EQ(helper.Perform(), CURLE_OK);
  EXPECT_EQ(helper.GetResponseCode(), 302);
  EXPECT_EQ(server.requests().size(), 2u) << "the redirect is not followed";
}

TEST(HttpHelper, NoResponseCodeWithoutAHandle) {
  CCURLHelper helper;
  // The Helper class above calls GetCURL() in its constructor and so reports 0 before its first
  // transfer. Here nothing has asked for the handle yet, which gives -1.
  EXPECT_EQ(helper.GetResponseCode(), -1);
}

TEST(HttpHelper, AConnectionClosedWithoutAnswerIsAFailedTransfer) {
  UpdateServer server({closeWithoutAnswer()});
  Helper helper(server);
  helper.SetURL(server.baseUrl() + "/x");
  // The server takes the request and closes without sending a byte, which libcurl reports apart
  // from a failure to connect.
  EXPECT_EQ(helper.Perform(), CURLE_GOT_NOTHING);
}

// A stream that refuses every byte.
class FullStream : public wxOutputStream {
 protected:
  size_t OnSysWrite(const void*, size_t) override {
    // Setting the error makes the stream report itself as failed, besides the count of 0 bytes
    // taken.
    m_lasterror = wxSTREAM_WRITE_ERROR;
    return 0;
  }
};

TEST(HttpHelper, ATargetThatCannotTakeTheBodyEndsTheTransfer) {
  UpdateServer server({textReply(200, "some body")});
  Helper helper(server);
  helper.SetURL(server.baseUrl() + "/x");
  FullStream full;
  // The server's answer is in order; the write error comes from the target alone and must reach
  // the caller as the result of the transfer.
  EXPECT_EQ(helper.Download(full), CURLE_WRITE_ERROR);
}

TEST(HttpHelper, ServersWhoseCertificateFailsAreRefusedBeforeAnyRequest) {
  for (ServerCertificate kind :
       {ServerCertificate::UntrustedCa, ServerCertificate::WrongHost, ServerCertificate::Expired}) {
    SCOPED_TRACE(testing_support::certificateName(kind));
    UpdateServer server({textReply(200, "served")}, kind);
    Helper helper(server);
    helper.SetURL(server.baseUrl() + "/x");
    const CURLcode code = helper.Perform();
    // Depending on the libcurl in use, these names stand for one code or for two, so either is
    // accepted.
    EXPECT_TRUE(code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT) << code;
    // The handshake fails before HTTP starts, so neither the URL nor the headers were sent to the
    // refused server.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(HttpHelper, TheSystemTrustStoreDoesNotKnowTheTestCa) {
  UpdateServer server({textReply(200, "served")});
  // The plain helper, without the test CA. Its refusal shows that the other tests succeed because
  // of the CA set in Helper, and not because checks are off.
  CCURLHelper helper;
  helper.SetURL(server.baseUrl() + "/x");
  EXPECT_EQ(helper.Perform(), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpHelper, AServerThatStallsEndsTheTransferWithATimeOut) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // The server would go on only after a minute; the transfer ends long
  // before, after its two quiet seconds (the loose bound below leaves a busy
  // machine its time).
  ScriptedReply silent = textReply(200, "late");
  // The two cases stall at different points: delayMs holds back the whole answer, stallMs only
  // what follows the headers. The time-out has to work in both.
  silent.delayMs = 60000;
  ScriptedReply stalledBody = textReply(200, "late body");
  stalledBody.stallMs = 60000;
  for (const Case& c : {Case{"nothing sent", silent}, Case{"headers, then nothing", stalledBody}}) {
    SCOPED_TRACE(c.name);
    UpdateServer server({c.reply});
    Helper helper(server);
    helper.SetStallTimeOut(2);
    helper.SetURL(server.baseUrl() + "/x");
    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = helper.Perform();
    EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(helper.GetErrorMsg(code), "Connection to server timed out");
    // 30 seconds lie well below the server's 60, so a transfer that merely waited for the late
    // answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

// A body longer than the helper's limit ends its transfer, whether its
// length was announced or not; one of the limit's length is taken whole.
TEST(HttpHelper, ABodyBeyondTheLimitEndsTheTransfer) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    CURLcode code;
  };
  ScriptedReply unannounced = textReply(200, std::string(11, 'x'), {"Connection: close"});
  // Without a Content-Length the end of the body is marked by closing the connection, so the
  // excess can only be noticed by counting the bytes as they arrive.
  unannounced.contentLength = false;
  const Case cases[] = {
      {"announced", textReply(200, std::string(11, 'x')), CURLE_FILESIZE_EXCEEDED},
      {"not announced", unannounced, CURLE_FILESIZE_EXCEEDED},
      {"the limit itself", textReply(200, std::string(10, 'x')), CURLE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server({c.reply});
    Helper helper(server);
    // With a limit of 10, a body of 10 bytes passes and one of 11 ends the transfer.
    helper.SetMaxBodySize(10);
    helper.SetURL(server.baseUrl() + "/x");
    wxMemoryOutputStream out;
    EXPECT_EQ(helper.Download(out), c.code);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(bodyOf(out), std::string(10, 'x'));
    }
  }
  // Unless set, the limit lies far above any answer of the update server.
  UpdateServer server({textReply(200, "", {"Content-Length: " + std::to_string(64 * 1024 * 1024 + 1)})});
  Helper helper(server);
  helper.SetURL(server.baseUrl() + "/x");
  wxMemoryOutputStream out;
  EXPECT_EQ(helper.Download(out), CURLE_FILESIZE_EXCEEDED);
  // The announced length, 67108865 or one byte over 64 MiB, is enough to end the transfer, so
  // nothing reached the stream and the test need not send a large body.
  EXPECT_EQ(out.GetSize(), 0u);
}

// Cancelling ends the transfers in progress, whatever they wait for, and
// refuses new ones until transfers are allowed again.
TEST(HttpHelper, CancellingEndsEveryTransfer) {
  ScriptedReply silent = textReply(200, "late");
  silent.delayMs = 60000;
  // The second reply is meant for the transfer made after cancelling is lifted; the refused one in
  // between must not use it up.
  UpdateServer server({silent, textReply(200, "served")});
  testing_support::SilentPort quiet;
  // Each thread writes its own variable, and both are read only after the joins. They start as
  // CURLE_OK, so a result that was never stored would fail the checks.
  CURLcode answered = CURLE_OK, handshaking = CURLE_OK;
  std::thread waitingForAnswer([&] {
    Helper helper(server);
    helper.SetURL(server.baseUrl() + "/silent");
    answered = helper.Perform();
  });
  std::thread waitingForHandshake([&] {
    Helper helper(server);
    // The quiet port lets the connection queue up but never answers the TLS handshake, so this
    // transfer waits at an earlier stage than the other one.
    helper.SetURL("https://127.0.0.1:" + std::to_string(quiet.port()) + "/quiet");
    handshaking = helper.Perform();
  });
  // The request reached the server, which keeps its answer; the other
  // connection waits in the quiet port's queue.
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (!quiet.connectionWaiting()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Both waits have been seen by now. Cancelling earlier could refuse a transfer at its start and
  // would not show that a running one is ended.
  zymutil::CTransferCancel::vCancelAll();
  waitingForAnswer.join();
  waitingForHandshake.join();
  EXPECT_EQ(answered, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(handshaking, CURLE_ABORTED_BY_CALLBACK);

  Helper refused(server);
  refused.SetURL(server.baseUrl() + "/refused");
  EXPECT_EQ(refused.Perform(), CURLE_ABORTED_BY_CALLBACK);
  // Still the one request from the first thread: the refused transfer never got as far as the
  // server.
  EXPECT_EQ(server.requests().size(), 1u);

  // Cancelling holds for helpers made later too, so it must be lifted here, or the transfers of
  // later tests in this process would be refused.
  zymutil::CTransferCancel::vAllowAll();
  Helper allowed(server);
  allowed.SetURL(server.baseUrl() + "/allowed");
  wxMemoryOutputStream out;
  EXPECT_EQ(allowed.Download(out), CURLE_OK);
  EXPECT_EQ(bodyOf(out), "served");
}

TEST(HttpHelper, ErrorTexts) {
  CCURLHelper helper;
  EXPECT_EQ(helper.GetErrorMsg(CURLE_COULDNT_RESOLVE_PROXY), "Could not resolve proxy server");
  EXPECT_EQ(helper.GetErrorMsg(CURLE_COULDNT_RESOLVE_HOST), "Could not resolve server host name");
  EXPECT_EQ(helper.GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server failed");
  EXPECT_EQ(helper.GetErrorMsg(CURLE_OPERATION_TIMEDOUT), "Connection to server timed out");
  // Codes without a text of the helper's own fall back to libcurl's description.
  EXPECT_EQ(helper.GetErrorMsg(CURLE_SSL_CONNECT_ERROR), curl_easy_strerror(CURLE_SSL_CONNECT_ERROR));
}

TEST(HttpHelper, EscapeStringEscapesTheUtf8Bytes) {
  CCURLHelper helper;
  EXPECT_EQ(helper.EscapeString("1F0000000009"), "1F0000000009");
  // Escaping & and = keeps a value from adding a parameter of its own to a query.
  EXPECT_EQ(helper.EscapeString("X&checkOnly=false"), "X%26checkOnly%3Dfalse");
  EXPECT_EQ(helper.EscapeString("a b#c"), "a%20b%23c");
  // One character can give several escapes: U+00E9 is the two bytes C3 A9 in UTF-8.
  EXPECT_EQ(helper.EscapeString(wxString::FromUTF8("\xC3\xA9")), "%C3%A9");
}

class SystemProxy : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process. Clearing them here, which also happens
  // after a failed assertion, keeps a test's proxy from reaching the next one.
  void TearDown() override { client_tests::clearProxyEnvironment(); }
};

TEST_F(SystemProxy, ReadFromTheFirstNonEmptyProxyVariable) {
  // The first four members stand in the order of lookup. A nullptr leaves the variable unset,
  // while an empty string sets it to nothing, and both are passed over. In the row with an empty
  // https_proxy, HTTPS_PROXY therefore decides and gives upper, port 1.
  struct Case {
    const char* https_proxy;
    const char* HTTPS_PROXY;
    const char* http_proxy;
    const char* HTTP_PROXY;
    bool enabled;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false, "", 0},
      {"proxy.example:3128", nullptr, nullptr, nullptr, true, "proxy.example", 3128},
      {"http://proxy.example:8080/", nullptr, nullptr, nullptr, true, "proxy.example", 8080},
      {"socks5://10.0.0.1:1080", nullptr, nullptr, nullptr, true, "10.0.0.1", 1080},
      {"", "upper:1", "lower:2", "UPPER:3", true, "upper", 1},
      {nullptr, nullptr, "plain:8000", "other:9", true, "plain", 8000},
      {nullptr, nullptr, nullptr, "last:81", true, "last", 81},
      {"proxy.example", nullptr, nullptr, nullptr, false, "", 0},
      {"proxy.example:", nullptr, nullptr, nullptr, false, "", 0},
      {"proxy.example:abc", nullptr, nullptr, nullptr, false, "", 0},
      {"proxy.example:-1", nullptr, nullptr, nullptr, false, "", 0},
      {"proxy.example:70000", nullptr, nullptr, nullptr, false, "", 0},
      {"proxy.example:80/path", nullptr, nullptr, nullptr, false, "", 0},
      {":80", nullptr, nullptr, nullptr, false, "", 0},
      {"proxy.example", nullptr, "fallback:80", nullptr, false, "", 0},  // the first non-empty decides
  };
  for (const Case& c : cases) {
    // Variables set by the previous row would otherwise still count in this one.
    client_tests::clearProxyEnvironment();
    const std::pair<const char*, const char*> variables[] = {{"https_proxy", c.https_proxy},
                                                             {"HTTPS_PROXY", c.HTTPS_PROXY},
                                                             {"http_proxy", c.http_proxy},
                                                             {"HTTP_PROXY", c.HTTP_PROXY}};
    for (const auto& [name, value] : variables)
      if (value) setenv(name, value, 1);
    // Starts as true, so that a row without a proxy passes only if the function itself writes
    // false.
    bool enabled = true;
    wxString host;
    int port = 0;
    zymutil::Util::getSystemProxy("https://server", enabled, host, port);
    SCOPED_TRACE(std::string(c.https_proxy ? c.https_proxy : "-") + " " + (c.http_proxy ? c.http_proxy : "-"));
    EXPECT_EQ(enabled, c.enabled);
    // Host and port count only with an enabled proxy; in the other rows the table's values are not
    // compared.
    if (c.enabled) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST_F(SystemProxy, ARefusingProxyFailsEveryUrlButLocalhostOnes) {
  UpdateServer server({textReply(200, "direct"), textReply(200, "direct")});
  RefusingPort proxy;
  // Nothing accepts connections on this port, so a transfer that really goes through the proxy
  // must fail to connect.
  setenv("https_proxy", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  Helper helper(server);

  // The exemption compares case and all: "LOCALHOST" is not exempt, while the
  // name still reaches this machine and matches the certificate.
  helper.SetURL("https://LOCALHOST:" + std::to_string(server.port()) + "/through-proxy");
  EXPECT_TRUE(helper.proxyUsed());
  const CURLcode code = helper.Perform();
  EXPECT_EQ(code, CURLE_COULDNT_CONNECT);
  // The same code has two texts: with a proxy in use, the helper cannot say which of the two hosts
  // failed and names both.
  EXPECT_EQ(helper.GetErrorMsg(code), "Connection to server or proxy server failed");

  helper.SetURL(server.baseUrl() + "/direct");
  // The choice is made anew with each SetURL, so one helper can move from a proxied URL to a
  // direct one.
  EXPECT_FALSE(helper.proxyUsed());
  EXPECT_EQ(helper.Perform(), CURLE_OK);
  EXPECT_EQ(helper.GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server failed");
  // Only the direct request arrived; the first transfer ended at the proxy's port.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/direct");
}

TEST_F(SystemProxy, AProxyWithoutAPortIsNoProxy) {
  UpdateServer server({textReply(200, "direct")});
  setenv("https_proxy", "127.0.0.1", 1);
  Helper helper(server);
  // Not exempt by its name: only the missing port keeps the proxy off.
  helper.SetURL("https://LOCALHOST:" + std::to_string(server.port()) + "/x");
  EXPECT_FALSE(helper.proxyUsed());
  // libcurl reads https_proxy by itself too and would assume a default port. Success here shows
  // that the helper's decision against the proxy also holds for libcurl.
  EXPECT_EQ(helper.Perform(), CURLE_OK);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
