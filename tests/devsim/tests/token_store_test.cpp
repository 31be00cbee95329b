// Each device has its own token store: objects do not leak between devices,
// and a factory reset erases only its own device.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>

#include <filesystem>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

// Wraps a port and a logged-in read-write user session on one simulated device, so that tests can
// create and search data objects with single calls. Constructing it opens the session and logs in,
// and the later requests carry the stored session handle. The fixture's tests put two devices side
// by side to show that objects, handles and resets stay with one of them. The directory test runs
// three simulators in turn and carries a token from the first to the others through the file
// system.
class Device {
 public:
  Device(const std::string& serial, const std::string& userPin) : port_(serial) {
    Message opened = port_.exchange(ProtoWriter().varint(1, 11).varint(8, CKF_SERIAL_SESSION | CKF_RW_SESSION).data());
    EXPECT_EQ(opened.u(1), 0u);
    session_ = opened.u(2);
    EXPECT_EQ(call(ProtoWriter().varint(1, 13).varint(2, session_).bytes(4, userPin).varint(8, CKU_USER)).u(1), 0u);
  }

  Message call(const ProtoWriter& w) { return port_.exchange(w.data()); }

  uint64_t createData(const std::string& label) {
    ProtoWriter w;
    // Each attribute travels in the form of its type: a number in field 4, a boolean in field 5,
    // or bytes in field 3 with their length in field 2. CKA_TOKEN makes the object part of the
    // token, so it outlives the session.
    w.varint(1, 35).varint(2, session_);
    w.message(5, ProtoWriter().varint(1, CKA_CLASS).varint(4, CKO_DATA));
    w.message(5, ProtoWriter().varint(1, CKA_TOKEN).boolean(5, true));
    w.message(5, ProtoWriter().varint(1, CKA_LABEL).varint(2, label.size()).bytes(3, label));
    Message reply = call(w);
    EXPECT_EQ(reply.u(1), 0u);
    return reply.u(2);
  }

  // Handles of the data objects with that label.
  std::vector<uint32_t> find(const std::string& label) {
    // A search takes three requests on the same session: 33 starts it with the template, 37
    // fetches up to 10 handles and 38 ends it. Without the last one the search would stay active
    // and the next find on this session could not start.
    ProtoWriter init;
    init.varint(1, 33).varint(2, session_);
    init.message(5, ProtoWriter().varint(1, CKA_CLASS).varint(4, CKO_DATA));
    init.message(5, ProtoWriter().varint(1, CKA_LABEL).varint(2, label.size()).bytes(3, label));
    EXPECT_EQ(call(init).u(1), 0u);
    Message found = call(ProtoWriter().varint(1, 37).varint(2, session_).varint(11, 10));
    EXPECT_EQ(found.u(1), 0u);
    EXPECT_EQ(call(ProtoWriter().varint(1, 38).varint(2, session_)).u(1), 0u);
    auto bytes = found.bytes(3);
    // Handles come packed as four bytes each, lowest byte first: 8 bytes give two handles, and 05
    // 01 00 00 is 5 + 256 = 261. The cast on the top byte keeps a value of 0x80 or more from being
    // shifted into the sign bit of an int.
    std::vector<uint32_t> handles(bytes.size() / 4);
    for (size_t i = 0; i < handles.size(); ++i)
      handles[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    return handles;
  }

  uint64_t session() const { return session_; }
  HostPort& port() { return port_; }

 private:
  HostPort port_;
  uint64_t session_ = 0;
};

class TokenStore : public ::testing::Test {
 protected:
  static SimulatorOptions options() {
    DeviceSpec a, b;
    a.serial = "0000000000AA";
    b.serial = "0000000000BB";
    return {{a, b}};
  }
  Simulator sim{options()};
};

TEST_F(TokenStore, DevicesDoNotSeeEachOthersObjects) {
  Device a("0000000000AA", sim.userPin());
  Device b("0000000000BB", sim.userPin());
  uint64_t handle = a.createData("only on A");
  EXPECT_EQ(a.find("only on A"), std::vector<uint32_t>({static_cast<uint32_t>(handle)}));
  EXPECT_TRUE(b.find("only on A").empty());

  b.createData("only on B");
  EXPECT_TRUE(a.find("only on B").empty());
  EXPECT_EQ(b.find("only on B").size(), 1u);

  // Field 6 names the object to destroy; the search after it must come back empty.
  EXPECT_EQ(a.call(ProtoWriter().varint(1, 39).varint(2, a.session()).varint(6, handle)).u(1), 0u);
  EXPECT_TRUE(a.find("only on A").empty());
}

TEST_F(TokenStore, AttributesTravelInTheFormOfTheirType) {
  Device a("0000000000AA", sim.userPin());
  uint64_t handle = a.createData("read me");
  ProtoWriter get;
  get.varint(1, 16).varint(2, a.session()).varint(6, handle);
  // Three attributes that the object has and one that it lacks go in one request, to show that the
  // failing one does not keep the others from being returned.
  for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_CLASS, CKA_TOKEN, CKA_MODULUS}) get.message(5, ProtoWriter().varint(1, type));
  Message reply = a.call(get);
  EXPECT_EQ(reply.u(1), CKR_ATTRIBUTE_TYPE_INVALID) << "a data object has no modulus";
  auto attributes = reply.subs(6);
  ASSERT_EQ(attributes.size(), 4u);

  EXPECT_EQ(attributes[0].u(1), CKA_LABEL);
  EXPECT_EQ(attributes[0].u(2), 7u);
  auto label = attributes[0].bytes(3);
  EXPECT_EQ(std::string(label.begin(), label.end()), "read me");
  EXPECT_EQ(attributes[1].u(1), CKA_CLASS);
  EXPECT_EQ(attributes[1].u(4), CKO_DATA);
  EXPECT_FALSE(attributes[1].has(3));
  EXPECT_EQ(attributes[2].u(1), CKA_TOKEN);
  EXPECT_EQ(attributes[2].u(5), 1u);
  EXPECT_EQ(attributes[3].u(1), CKA_MODULUS);
  // The missing attribute is still listed, in its place, with a length of all ones in 32 bits and
  // no value.
  EXPECT_EQ(attributes[3].u(2), 0xFFFFFFFFu);
  EXPECT_FALSE(attributes[3].has(3));

  EXPECT_EQ(a.call(ProtoWriter().varint(1, 16).varint(2, a.session()).varint(6, 0x7FFF).message(
                       5, ProtoWriter().varint(1, CKA_LABEL)))
                .u(1),
            CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(TokenStore, FactoryResetNeedsTheButtonAndErasesOnlyItsDevice) {
  Device a("0000000000AA", sim.userPin());
  Device b("0000000000BB", sim.userPin());
  a.createData("kept?");
  b.createData("kept?");

  sim.setButton("0000000000AA", false);
  // The refusal is checked first, while the token still holds an object whose survival can be
  // seen.
  EXPECT_EQ(a.call(ProtoWriter().varint(1, 57)).u(1), CKR_ACTION_PROHIBITED);
  EXPECT_EQ(a.find("kept?").size(), 1u) << "nothing erased without the button";

  sim.setButton("0000000000AA", true);
  EXPECT_EQ(a.call(ProtoWriter().varint(1, 57)).u(1), 0u);
  Message info = a.call(ProtoWriter().varint(1, 34)).sub(8);
  EXPECT_FALSE(info.u(5) & CKF_TOKEN_INITIALIZED);
  // The port stays open through the reset, but the session made in the constructor is gone, so
  // a.session() is a stale handle from here on.
  EXPECT_EQ(a.call(ProtoWriter().varint(1, 17).varint(2, a.session())).u(1), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(a.call(ProtoWriter().varint(1, 11).varint(8, CKF_SERIAL_SESSION)).u(1), CKR_TOKEN_NOT_RECOGNIZED)
      << "an erased token cannot be used until initialised";
  EXPECT_EQ(b.find("kept?").size(), 1u) << "the other device keeps its token";
}

// The label of the token a device answers with (function code 34).
std::string tokenLabel(Device& device) {
  // The label is padded with blanks, which are cut off here. For a label of nothing but blanks the
  // search gives npos, and npos + 1 wraps to 0, so the result is empty.
  auto label = device.call(ProtoWriter().varint(1, 34)).sub(8).bytes(1);
  std::string text(label.begin(), label.end());
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A device given a token directory takes the token found there, objects and
// PINs, instead of making one; the directory outlives the simulator.
TEST(TokenDirectory, ADeviceUsesTheTokenOfAGivenDirectory) {
  namespace fs = std::filesystem;
  // mkdtemp writes the real name over the X characters, so this must be a writable array; pattern
  // names the new directory from then on.
  char pattern[] = "/tmp/devsim-tokens-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path tokens = fs::path(pattern) / "tokens";
  {
    DeviceSpec maker;
    maker.serial = "0000000000AA";
    Simulator first({{maker}});
    Device a("0000000000AA", first.userPin());
    a.createData("made on A");
    // Copied after the object is made, so that the copy holds it. The target does not exist yet
    // and is created by the copy.
    fs::copy(fs::path(first.dir()) / "devices" / "dev0" / "tokens", tokens, fs::copy_options::recursive);
  }
  {
    DeviceSpec user;
    user.serial = "0000000000CC";
    user.tokenDir = tokens.string();
    Simulator second({{user}});
    // Neither simulator is given PINs of its own, and this login works only if second.userPin()
    // matches the PIN stored in the copied token.
    Device c("0000000000CC", second.userPin());
    EXPECT_EQ(tokenLabel(c), "Token 0000000000AA") << "the token is not made anew";
    EXPECT_EQ(c.find("made on A").size(), 1u);
    // The third simulator looks for this object, which shows that the second one worked in the
    // given directory itself and not on a private copy.
    c.createData("made on C");
  }
  EXPECT_TRUE(fs::exists(tokens)) << "the simulator leaves a given directory in place";
  {
    DeviceSpec again;
    again.serial = "0000000000DD";
    again.tokenDir = tokens.string();
    Simulator third({{again}});
    Device d("0000000000DD", third.userPin());
    EXPECT_EQ(d.find("made on C").size(), 1u);
  }
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace devsim
