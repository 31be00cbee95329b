/*
 * Plays one thread's share of the load: each round takes one device, asks for its token info and
 * policy, opens a session, puts a series of calls through it and closes it again. Just before a
 * call that reaches the device, the request it should cause is written as a line of text into the
 * tally. describeRequest() puts a logged request into the same form through the same line(), so
 * the two sides can be compared as strings, and a change to the form has to suit both. Nothing
 * here locks the tally, so threads running at the same time need one each.
 */
#include "stress_worker.h"

#include <cstring>
#include <sstream>

#include "vexor.pb.h"
#include "vexor_vendor.h"

namespace stress {
namespace {

// More room than the single match expected, so that a surplus object shows in the count instead of
// being cut off.
constexpr int kFoundRoom = 4;

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Fields come in a fixed order, and a null pointer leaves its field out, so a length of 0 ("
// length=0") differs from no length at all. Function 5 in session 7 gives "5 session=7". Handles
// and lengths are cut to 32 bits here, for the tallied and the logged side alike.
std::string line(uint32_t function, const uint32_t* session = nullptr, const CK_OBJECT_HANDLE* object = nullptr,
                 const Bytes* data = nullptr, const CK_ULONG* length = nullptr) {
  std::ostringstream out;
  out << function;
  if (session != nullptr) out << " session=" << *session;
  if (object != nullptr) out << " object=" << static_cast<uint32_t>(*object);
  if (data != nullptr) out << " data=" << hex(*data);
  if (length != nullptr) out << " length=" << static_cast<uint32_t>(*length);
  return out.str();
}

// The calls of one round on one device, each checked against what that
// device must answer.
class Round {
 public:
  Round(int thread, int round, const StressDevice& device, Tally& tally)
      : thread_(thread), round_(round), device_(device), tally_(tally), sent_(tally.requests[device.slot]) {}

  // The first two calls need no session. After that each step runs only while no exchange has
  // broken; a step that merely found a wrong answer does not stop the next ones. close() runs
  // whenever the session was opened, even after a broken exchange.
  void run() {
    tokenInfo();
    if (!broken_) policy();
    if (broken_ || !openSession()) return;
    for (void (Round::*step)() : {&Round::sessionInfo, &Round::find, &Round::label, &Round::sign, &Round::random,
                                  &Round::bitcoinPublicKey, &Round::keyPair}) {
      if (!broken_) (this->*step)();
    }
    close();
  }

 private:
  // True only for CKR_OK. On a faulty device CKR_FUNCTION_FAILED is allowed: it is counted and
  // ends the round's remaining steps. Another code, or the same code from a device that is not
  // faulty, becomes a problem and leaves broken_ unset.
  bool check(CK_RV rv, const char* call) {
    if (rv == CKR_OK) return true;
    if (device_.faulty && rv == CKR_FUNCTION_FAILED) {
      ++tally_.failedExchanges;
      broken_ = true;
      return false;
    }
    problem(std::string(call) + " returned " + std::to_string(rv));
    return false;
  }

  void problem(const std::string& text) {
    std::ostringstream out;
    out << "thread " << thread_ << " round " << round_ << " slot " << device_.slot << ": " << text;
    tally_.problems.push_back(out.str());
  }

  void tokenInfo() {
    // Answered by the module alone, from what it learnt when the device opened.
    CK_MECHANISM_INFO mechanism;
    if (C_GetMechanismInfo(device_.slot, CKM_SHA256_HMAC, &mechanism) != CKR_OK || (mechanism.flags & CKF_SIGN) == 0)
      problem("C_GetMechanismInfo does not offer HMAC signing");
    CK_TOKEN_INFO info;
    // Tallied before the call, so the request counts as sent even when its exchange then fails.
    sent_.insert(line(FN_GET_TOKEN_INFO));
    if (!check(C_GetTokenInfo(device_.slot, &info), "C_GetTokenInfo")) return;
    // PKCS #11 pads this field with blanks and does not end it with a null, so the size is given,
    // and only the length of the expected serial is compared.
    std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    if (serial.compare(0, device_.serial.size(), device_.serial) != 0) problem("token serial " + serial);
  }

  void policy() {
    tVEXORConfig config;
    std::memset(&config, 0, sizeof config);
    config.version = 1;
    config.size = sizeof config;
    sent_.insert(line(FN_GET_TOKEN_CONFIG));
    if (!check(u32GetTokenConfig(device_.slot, &config), "u32GetTokenConfig")) return;
    if (config.sessionTimeoutMinutes != device_.sessionTimeoutMinutes)
      problem("policy session timeout " + std::to_string(config.sessionTimeoutMinutes));
  }

  bool openSession() {
    sent_.insert(line(FN_OPEN_SESSION));
    if (!check(C_OpenSession(device_.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_),
               "C_OpenSession"))
      return false;
    // The tally expects the low 32 bits of the module's handle to be the session number that
    // stands in the device's requests.
    deviceSession_ = static_cast<uint32_t>(session_);
    tally_.sessions[device_.slot].insert(deviceSession_);
    return true;
  }

  void sessionInfo() {
    CK_SESSION_INFO info;
    sent_.insert(line(FN_GET_SESSION_INFO, &deviceSession_));
    if (!check(C_GetSessionInfo(session_, &info), "C_GetSessionInfo")) return;
    if (info.slotID != device_.slot) problem("session info names slot " + std::to_string(info.slotID));
    // The owner's login holds for every session of the token.
    if (info.state != CKS_RW_USER_FUNCTIONS) problem("session state " + std::to_string(info.state));
  }

  void find() {
    CK_ATTRIBUTE byLabel{CKA_LABEL, const_cast<char*>(device_.keyLabel.data()), device_.keyLabel.size()};
    sent_.insert(line(FN_FIND_OBJECTS_INIT, &deviceSession_));
    if (!check(C_FindObjectsInit(session_, &byLabel, 1), "C_FindObjectsInit")) return;
    CK_OBJECT_HANDLE found[kFoundRoom] = {};
    CK_ULONG count = 0;
    const CK_ULONG room = kFoundRoom;
    sent_.insert(line(FN_FIND_OBJECTS, &deviceSession_, nullptr, nullptr, &room));
    // A failure here does not return: the search is still ended below, even when the exchange
    // broke, so that request is tallied as well.
    if (check(C_FindObjects(session_, found, kFoundRoom, &count), "C_FindObjects") &&
        (count != 1 || found[0] != device_.key))
      problem("found " + std::to_string(count) + " objects, the first " + std::to_string(found[0]));
    sent_.insert(line(FN_FIND_OBJECTS_FINAL, &deviceSession_));
    check(C_FindObjectsFinal(session_), "C_FindObjectsFinal");
  }

  void label() {
    char text[64] = {};
    CK_ATTRIBUTE query{CKA_LABEL, text, sizeof text};
    sent_.insert(line(FN_GET_ATTRIBUTE_VALUE, &deviceSession_, &device_.key));
    if (!check(C_GetAttributeValue(session_, device_.key, &query, 1), "C_GetAttributeValue")) return;
    // ulValueLen now holds the length of the value rather than the 64 bytes offered.
    if (std::string(text, query.ulValueLen) != device_.keyLabel) problem(std::string("key label ") + text);
  }

  void sign() {
    CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
    sent_.insert(line(FN_SIGN_INIT, &deviceSession_, &device_.key));
    if (!check(C_SignInit(session_, &hmac, device_.key), "C_SignInit")) return;
    // Thread and round make the data different for each signature of a run, for example "slot=1
    // thread=3 round=2", so an answer handed to the wrong thread fails the HMAC check.
    const std::string text = "slot=" + std::to_string(device_.slot) + " thread=" + std::to_string(thread_) +
                             " round=" + std::to_string(round_);
    Bytes data(text.begin(), text.end());
    Bytes mac(32);
    CK_ULONG length = mac.size();
    // The length is tallied as the 32 bytes of room offered; it must be written down before
    // C_Sign, which overwrites it with the size of the MAC.
    sent_.insert(line(FN_SIGN, &deviceSession_, nullptr, &data, &length));
    if (!check(C_Sign(session_, data.data(), data.size(), mac.data(), &length), "C_Sign")) return;
    mac.resize(length);
    if (mac != hmacSha256(device_.keyValue, data)) problem("HMAC of \"" + text + "\" is not the device's");
  }

  // Thread 3 asks slot 0 for 7 bytes and slot 1 for 8, so the length tells threads apart too. The
  // bytes themselves cannot be predicted; only the return code is checked.
  void random() {
    // Odd lengths for slot 0, even ones for slot 1: a request on the wrong
    // device does not match one that belongs there.
    const CK_ULONG length = 1 + 2 * thread_ + device_.slot;
    Bytes bytes(length);
    sent_.insert(line(FN_GENERATE_RANDOM, &deviceSession_, nullptr, nullptr, &length));
    check(C_GenerateRandom(session_, bytes.data(), length), "C_GenerateRandom");
  }

  void bitcoinPublicKey() {
    std::vector<unsigned int> path = kBitcoinPath;
    Bytes key(65);
    CK_ULONG length = key.size();
    // The tally holds the path as bytes, each word with its highest byte first: 0x80000001 becomes
    // 80 00 00 01.
    Bytes pathBytes;
    for (unsigned int word : path)
      for (int shift = 24; shift >= 0; shift -= 8) pathBytes.push_back(static_cast<uint8_t>(word >> shift));
    sent_.insert(line(FN_GET_BITCOIN_PUB, &deviceSession_, nullptr, &pathBytes, &length));
    // The call gets its own variable to overwrite, and the key is then cut to the size reported
    // there.
    unsigned long received = length;
    if (!check(u32GetBitcoinPub(session_, path.data(), path.size(), key.data(), &received), "u32GetBitcoinPub")) return;
    key.resize(received);
    if (key != device_.bitcoinPublicKey) problem("bitcoin public key " + hex(key) + " is not the device's");
  }

  // The one exchange that waits the longer key-generation time-out.
  void keyPair() {
    CK_MECHANISM generation{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    // With CKA_TOKEN false both keys are session objects, which go when the session is closed, so
    // rounds do not fill the token. Their two handles and the session's make up kHandlesPerRound.
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, 1}, {CKA_VERIFY, &yes, 1}, {CKA_EC_PARAMS, p256, sizeof p256}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, 1}, {CKA_SIGN, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    sent_.insert(line(FN_GENERATE_KEY_PAIR, &deviceSession_));
    if (!check(C_GenerateKeyPair(session_, &generation, publicTemplate, 3, privateTemplate, 2, &publicKey, &privateKey),
               "C_GenerateKeyPair"))
      return;
    if (publicKey == CK_INVALID_HANDLE || privateKey == CK_INVALID_HANDLE || publicKey == privateKey)
      problem("key pair handles " + std::to_string(publicKey) + " and " + std::to_string(privateKey));
  }

  void close() {
    // A failure here passes through check() too, so one round can add more than one to
    // failedExchanges.
    sent_.insert(line(FN_CLOSE_SESSION, &deviceSession_));
    check(C_CloseSession(session_), "C_CloseSession");
  }

  const int thread_;
  const int round_;
  const StressDevice& device_;
  Tally& tally_;
  // Refers to this slot's entry in the tally, created by the constructor if absent; a std::map
  // keeps it in place when other slots are added.
  std::multiset<std::string>& sent_;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
  uint32_t deviceSession_ = 0;
  bool broken_ = false;  // an exchange failed; only the session is still closed
};

}  // namespace

// With two devices, thread 0 visits 0, 1, 0 and thread 1 visits 1, 0, 1, so neighbouring threads
// start on different devices. The list must not be empty, since its size is the divisor.
void runWorker(int thread, int rounds, const std::vector<StressDevice>& devices, Tally& tally) {
  for (int round = 0; round < rounds; ++round) {
    Round(thread, round, devices[(thread + round) % devices.size()], tally).run();
  }
}

// Reads field 2 as session, 6 as object, 4 as data and 11 as length, and passes null for those the
// request lacks. Other fields leave no trace in the line, so a difference in them would not show
// in the comparison.
std::string describeRequest(const devsim::Message& request) {
  const uint32_t function = request.function();
  uint32_t session = 0;
  CK_OBJECT_HANDLE object = 0;
  Bytes data;
  CK_ULONG length = 0;
  const bool hasSession = request.has(2);
  if (hasSession) session = static_cast<uint32_t>(request.u(2));
  if (request.has(6)) object = request.u(6);
  if (request.has(4)) data = request.bytes(4);
  if (request.has(11)) length = request.u(11);
  return line(function, hasSession ? &session : nullptr, request.has(6) ? &object : nullptr,
              request.has(4) ? &data : nullptr, request.has(11) ? &length : nullptr);
}

}  // namespace stress
