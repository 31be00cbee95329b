// Sessions, login and PINs through the protocol, answered by the device's token.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

// Drives the token functions of a simulated device with hand-encoded requests and compares the
// PKCS #11 return codes. In a request, field 1 is the function code and field 2 the session
// handle; in a reply, field 1 is the return code and other fields carry results, such as a new
// session handle in field 2. The fixture wraps the common calls, and its tests share the login
// state of one token, so they log out before they log in as someone else. The last two tests start
// simulators of their own with other settings.
constexpr const char* kSerial = "00000000CAFE";

class Sessions : public ::testing::Test {
 protected:
  static SimulatorOptions options() {
    DeviceSpec d;
    d.serial = kSerial;
    return {{d}};
  }

  uint64_t open(CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
    Message reply = port.exchange(ProtoWriter().varint(1, 11).varint(8, flags).data());
    EXPECT_EQ(reply.u(1), 0u);
    EXPECT_LE(reply.u(2), 0xFFFFFFFFu) << "device handles are 32 bits";
    return reply.u(2);
  }
  // For functions that need no more than a session handle; only the return code is handed back, so
  // replies with contents need their own call.
  uint64_t call(uint32_t function, uint64_t session) {
    return port.exchange(ProtoWriter().varint(1, function).varint(2, session).data()).u(1);
  }
  uint64_t login(uint64_t session, CK_USER_TYPE user, const std::string& pin) {
    return port.exchange(ProtoWriter().varint(1, 13).varint(2, session).bytes(4, pin).varint(8, user).data()).u(1);
  }
  // Field 7 of the reply is a nested message with the session state in its field 1 and the session
  // flags in its field 2.
  Message sessionInfo(uint64_t session) {
    Message reply = port.exchange(ProtoWriter().varint(1, 17).varint(2, session).data());
    EXPECT_EQ(reply.u(1), 0u);
    return reply.sub(7);
  }

  // Must stay ahead of port: members are built in this order and destroyed in reverse, so the
  // device exists before it is opened and until the port is closed.
  Simulator sim{options()};
  HostPort port{kSerial};
};

TEST_F(Sessions, LoginWithTheRightAndAWrongPin) {
  uint64_t s = open();
  Message info = sessionInfo(s);
  EXPECT_EQ(info.u(1), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(info.u(2), CKF_SERIAL_SESSION | CKF_RW_SESSION);
  EXPECT_EQ(info.u(3), 0u);

  EXPECT_EQ(login(s, CKU_USER, "000000"), CKR_PIN_INCORRECT);
  // The time stamp takes 14 characters, so the colon is at index 14. The size check comes first
  // because substr throws when the start lies beyond the end of a shorter line.
  auto lines = sim.deviceLog(kSerial);
  // Lines are "YYYYMMDDhhmmss:text".
  auto wrongPin = [](const std::string& line) { return line.size() > 15 && line.substr(14) == ":wrong PIN"; };
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), wrongPin), lines.end()) << "the device logs failed logins";
  EXPECT_EQ(sessionInfo(s).u(1), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(login(s, CKU_USER, sim.userPin()), CKR_OK);
  EXPECT_EQ(sessionInfo(s).u(1), CKS_RW_USER_FUNCTIONS);
  // The user has to be logged out before the SO can log in, as a token holds one kind of login at
  // a time.
  EXPECT_EQ(call(19, s), CKR_OK);  // logout
  EXPECT_EQ(sessionInfo(s).u(1), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(login(s, CKU_SO, sim.soPin()), CKR_OK);
  EXPECT_EQ(sessionInfo(s).u(1), CKS_RW_SO_FUNCTIONS);
}

TEST_F(Sessions, ReadOnlySessionsAndClosing) {
  uint64_t ro = open(CKF_SERIAL_SESSION);
  EXPECT_EQ(sessionInfo(ro).u(1), CKS_RO_PUBLIC_SESSION);
  uint64_t rw = open();
  EXPECT_NE(ro, rw);
  // Only the read-only session is closed here; the read-write one has to survive until the request
  // to close all of them.
  EXPECT_EQ(call(12, ro), CKR_OK);
  EXPECT_EQ(call(17, ro), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(port.exchange(test::request(14)).u(1), CKR_OK);  // close all
  EXPECT_EQ(call(17, rw), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Sessions, ChangingAndSettingPins) {
  uint64_t s = open();
  ASSERT_EQ(login(s, CKU_USER, sim.userPin()), CKR_OK);
  auto setPin = [&](const std::string& oldPin, const std::string& newPin) {
    return port.exchange(ProtoWriter().varint(1, 20).varint(2, s).bytes(4, oldPin).bytes(10, newPin).data()).u(1);
  };
  // A refused change must leave the PIN alone: the next call still gives the original one as the
  // old PIN.
  EXPECT_EQ(setPin("999999", "654321"), CKR_PIN_INCORRECT);
  EXPECT_EQ(setPin(sim.userPin(), "654321"), CKR_OK);
  EXPECT_EQ(call(19, s), CKR_OK);
  // userPin() still gives the PIN the simulator started with, not the changed one, so this login
  // has to fail.
  EXPECT_EQ(login(s, CKU_USER, sim.userPin()), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(s, CKU_USER, "654321"), CKR_OK);
  EXPECT_EQ(call(19, s), CKR_OK);

  // The SO sets a new user PIN.
  ASSERT_EQ(login(s, CKU_SO, sim.soPin()), CKR_OK);
  EXPECT_EQ(port.exchange(ProtoWriter().varint(1, 18).varint(2, s).bytes(4, std::string("111111")).data()).u(1), CKR_OK);
  EXPECT_EQ(call(19, s), CKR_OK);
  EXPECT_EQ(login(s, CKU_USER, "111111"), CKR_OK);
}

TEST_F(Sessions, InitTokenSetsTheLabelAndTakesExactly32Bytes) {
  auto initToken = [&](const std::string& soPin, const std::string& label) {
    return port.exchange(ProtoWriter().varint(1, 10).bytes(4, soPin).bytes(10, label).data()).u(1);
  };
  // 7 characters and 25 blanks make the 32 bytes of the label field. The call with the bare 7
  // characters is refused although its PIN is right.
  std::string label = "Renamed" + std::string(25, ' ');
  EXPECT_EQ(initToken("87654321", label), CKR_PIN_INCORRECT);
  EXPECT_EQ(initToken(sim.soPin(), "Renamed"), CKR_ARGUMENTS_BAD) << "a C string is not the label field";
  EXPECT_EQ(initToken(sim.soPin(), label), CKR_OK);
  auto info = port.exchange(test::tokenInfoRequest()).sub(8);
  auto got = info.bytes(1);
  EXPECT_EQ(std::string(got.begin(), got.end()), label);
  EXPECT_FALSE(info.u(5) & CKF_USER_PIN_INITIALIZED) << "a new token has no user PIN yet";
}

TEST_F(Sessions, MalformedAndUnknownRequests) {
  // No session is opened in this test, yet the cases that name session 1 expect CKR_ARGUMENTS_BAD:
  // the form of the fields is checked before the handle is looked up. The handle 1ull << 32 is
  // 4294967296, the first value that no longer fits in 32 bits.
  const struct {
    const char* what;
    std::vector<uint8_t> request;
    uint64_t rv;
  } cases[] = {
      {"unknown function code", test::request(30), CKR_FUNCTION_NOT_SUPPORTED},
      {"code beyond the table", test::request(1000), CKR_FUNCTION_NOT_SUPPORTED},
      {"login without PIN", ProtoWriter().varint(1, 13).varint(2, 1).varint(8, 1).data(), CKR_ARGUMENTS_BAD},
      {"open session without flags", test::request(11), CKR_ARGUMENTS_BAD},
      {"session handle wider than 32 bits", ProtoWriter().varint(1, 17).varint(2, 1ull << 32).data(), CKR_ARGUMENTS_BAD},
      {"PIN as a number", ProtoWriter().varint(1, 13).varint(2, 1).varint(4, 1234).varint(8, 1).data(), CKR_ARGUMENTS_BAD},
      {"function code as bytes", ProtoWriter().bytes(1, std::string("x")).data(), CKR_ARGUMENTS_BAD},
  };
  for (const auto& c : cases) EXPECT_EQ(port.exchange(c.request).u(1), c.rv) << c.what;
}

// A template entry with a length but no value never reaches the token (it
// used to take the whole simulator down); the device refuses it.
TEST_F(Sessions, TemplateEntriesWithALengthButNoValueAreRefused) {
  uint64_t s = open();
  // A template entry has its attribute type in field 1. This one announces 16 bytes in field 2,
  // while the entry for the class is valid and carries a number in field 4.
  const ProtoWriter lengthOnly = ProtoWriter().varint(1, CKA_LABEL).varint(2, 16).bytes(3, std::string());
  const ProtoWriter dataClass = ProtoWriter().varint(1, CKA_CLASS).varint(4, CKO_DATA);
  const struct {
    const char* what;
    uint32_t function;
  } calls[] = {{"create", 35}, {"set", 36}, {"copy", 40}, {"generate key", 1}};
  for (const auto& c : calls) {
    ProtoWriter request = ProtoWriter().varint(1, c.function).varint(2, s);
    // The extra fields make each request complete apart from the bad entry: key generation gets
    // its mechanism in field 3, set and copy an object handle in field 6. Without them the same
    // return code could come from a missing field.
    if (c.function == 1) request.message(3, ProtoWriter().varint(1, CKM_AES_KEY_GEN));
    if (c.function == 36 || c.function == 40) request.varint(6, 1);
    request.message(5, dataClass).message(5, lengthOnly);
    EXPECT_EQ(port.exchange(request.data()).u(1), CKR_ARGUMENTS_BAD) << c.what;
  }
  EXPECT_EQ(sessionInfo(s).u(1), CKS_RW_PUBLIC_SESSION) << "the device still answers";
}

TEST_F(Sessions, SetDateTimeSetsTheTokenClock) {
  // 1000000000 s is 2001-09-09 01:46:40 UTC.
  EXPECT_EQ(port.exchange(ProtoWriter().varint(1, 46).varint(6, 1000000000).data()).u(1), CKR_OK);
  auto time = port.exchange(test::tokenInfoRequest()).sub(8).bytes(20);
  // Only the date and the hour are compared, because the clock may run on. From 01:46:40 there are
  // 13 minutes and 20 seconds left before the hour changes.
  EXPECT_EQ(std::string(time.begin(), time.begin() + 10), "2001090901");
  EXPECT_EQ(port.exchange(test::request(46)).u(1), CKR_ARGUMENTS_BAD) << "no time given";
}

TEST(UninitialisedDevice, CanBeInitialisedThroughTheProtocol) {
  DeviceSpec d;
  d.serial = "00000000F00D";
  d.initialised = false;
  Simulator sim({{d}});
  HostPort port(d.serial);
  Message info = port.exchange(test::tokenInfoRequest()).sub(8);
  EXPECT_FALSE(info.u(5) & CKF_TOKEN_INITIALIZED);
  std::string label = "Fresh" + std::string(27, ' ');
  // No session or login comes first. The token has no SO PIN to compare with yet, so the one given
  // here is accepted, together with a label of 5 + 27 = 32 bytes.
  EXPECT_EQ(port.exchange(ProtoWriter().varint(1, 10).bytes(4, std::string("abcdefgh")).bytes(10, label).data()).u(1),
            CKR_OK);
  EXPECT_TRUE(port.exchange(test::tokenInfoRequest()).sub(8).u(5) & CKF_TOKEN_INITIALIZED);
}

TEST(CustomPins, TheSimulatorUsesThePinsItWasGiven) {
  DeviceSpec d;
  d.serial = "00000000BEEF";
  SimulatorOptions o{{d}};
  // The PINs have to be set before the simulator is built from these options.
  o.userPin = "userpin1";
  o.soPin = "sopin123";
  Simulator sim(o);
  HostPort port(d.serial);
  uint64_t s = port.exchange(ProtoWriter().varint(1, 11).varint(8, CKF_SERIAL_SESSION).data()).u(2);
  EXPECT_EQ(port.exchange(ProtoWriter().varint(1, 13).varint(2, s).bytes(4, std::string("userpin1")).varint(8, CKU_USER).data()).u(1),
            CKR_OK);
}

}  // namespace
}  // namespace devsim
