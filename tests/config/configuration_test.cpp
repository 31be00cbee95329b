// Reading "vexorconfig.json": which settings take effect and which are
// ignored. Each test is a process of its own, so the context is fresh.
#include <gtest/gtest.h>

#include "context.h"
#include "work_dir.h"

using testing_support::ScopedWorkDir;

namespace {

// An object without keys still parses, so each getter shows the value used when its key is absent.
// The later tests compare with these same numbers to prove that a bad setting was dropped, so a
// changed default has to be changed there too.
TEST(Configuration, DefaultsWithAnEmptyObject) {
  ScopedWorkDir dir("{}");
  CContext* context = CContext::i();
  EXPECT_EQ(context->getLogLevel(), 50);
  EXPECT_EQ(context->vendorId(), 0x0483);
  EXPECT_EQ(context->productId(), 0xA2AC);
  EXPECT_EQ(context->usagePage(), 0);
  EXPECT_EQ(context->exchangeTimeout(), 12000);
  EXPECT_EQ(context->keyGenerationTimeout(), 65000);
  EXPECT_FALSE(context->usesNetwork());
}

TEST(Configuration, UsbSettingsAndTimeouts) {
  // Fractions are cut, not rounded: 22136.9 becomes 22136, which is 0x5678, where rounding would
  // give 0x5679, and 3000.7 becomes 3000. The other two are whole numbers: 4660 is 0x1234 and
  // 65280 is 0xFF00.
  ScopedWorkDir dir(R"({"transport": {"vid": 4660, "pid": 22136.9, "usagePage": 65280},
                        "timeout": 3000.7, "keytimeout": 9000})");
  CContext* context = CContext::i();
  EXPECT_EQ(context->vendorId(), 0x1234);
  EXPECT_EQ(context->productId(), 0x5678);
  EXPECT_EQ(context->usagePage(), 0xFF00);
  EXPECT_EQ(context->exchangeTimeout(), 3000);
  EXPECT_EQ(context->keyGenerationTimeout(), 9000);
}

TEST(Configuration, NumbersOutOfRangeAndNegativeTimeoutsAreIgnored) {
  // 1e12 and -3e10 do not fit a 32-bit integer, so they have to be refused before any conversion.
  // The time-outs would fit and are dropped for their sign alone.
  ScopedWorkDir dir(R"({"transport": {"vid": 1e12, "pid": -3e10}, "timeout": -1, "keytimeout": -5})");
  CContext* context = CContext::i();
  EXPECT_EQ(context->vendorId(), 0x0483);
  EXPECT_EQ(context->productId(), 0xA2AC);
  EXPECT_EQ(context->exchangeTimeout(), 12000);
  EXPECT_EQ(context->keyGenerationTimeout(), 65000);
}

TEST(Configuration, WrongTypesAreIgnored) {
  // Nothing is converted between JSON types. If it were, the text "10" would give log level 10,
  // "1" would give vendor id 1 and true could pass for a time-out of 1 ms.
  ScopedWorkDir dir(R"({"logging": {"loglevel": "10"}, "transport": {"vid": "1"}, "timeout": true})");
  CContext* context = CContext::i();
  EXPECT_EQ(context->getLogLevel(), 50);
  EXPECT_EQ(context->vendorId(), 0x0483);
  EXPECT_EQ(context->exchangeTimeout(), 12000);
}

TEST(Configuration, NetworkDaemonReplacesUsb) {
  // The address, port and CA bundle are all given here, and that set selects the network. The
  // DaemonEntry cases further down each spoil one of the three. The port is cut like the other
  // numbers, from 4433.9 to 4433.
  ScopedWorkDir dir(R"({"transport": {"address": "localhost", "port": 4433.9, "cacertbundle": "ca.pem",
                                      "timeout": 5}})");
  CContext* context = CContext::i();
  EXPECT_TRUE(context->usesNetwork());
  EXPECT_EQ(context->networkAddress(), "localhost");
  EXPECT_EQ(context->networkPort(), 4433);
  EXPECT_EQ(context->caBundlePath(), "ca.pem");
  EXPECT_EQ(context->exchangeTimeout(), 12000);  // "timeout" belongs at the top level
}

// A daemon entry that cannot be used leaves the module on USB, says so at
// WARN, and the keys after it are read all the same.
struct BrokenDaemonEntry {
  // Becomes the last part of the test's name, so it has to be unique in the suite and made of
  // characters GoogleTest accepts there.
  const char* name;
  // JSON text of the whole "transport" object, pasted into the file as it stands. It has to carry
  // "vid" 4660, because the test body expects 0x1234 for each entry.
  const char* transport;
  // The start of the text in the warning's parentheses. What follows it is not compared, so
  // "\"port\" missing" also matches the longer "\"port\" missing or not a number".
  const char* reason;
};

class DaemonEntry : public ::testing::TestWithParam<BrokenDaemonEntry> {};

TEST_P(DaemonEntry, IsRefusedAndTheRestOfTheFileIsRead) {
  ScopedWorkDir dir(std::string(R"({"logging": {"loglevel": 20, "logfile": "module.log"}, "transport": )") +
                    GetParam().transport + R"(, "timeout": 500, "keytimeout": 7000})");
  CContext* context = CContext::i();
  EXPECT_FALSE(context->usesNetwork());
  // The vendor id stands in the same object as the refused daemon entry and still counts: the
  // refusal covers the daemon keys, not the whole of "transport".
  EXPECT_EQ(context->vendorId(), 0x1234);
  EXPECT_EQ(context->exchangeTimeout(), 500);
  EXPECT_EQ(context->keyGenerationTimeout(), 7000);
  const std::string log = dir.read("module.log");
  EXPECT_NE(log.find("WARN : Failed to parse config\n"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN : The network daemon entry is unusable (" + std::string(GetParam().reason)),
            std::string::npos)
      << log;
  // A check for absence proves something only while the configured level lets such a line through,
  // so keep "loglevel" low when editing the configuration above.
  EXPECT_EQ(log.find("Connecting to IP transport."), std::string::npos) << log;
}

// Each entry has one thing wrong, so the reason in the log can be tied to it. 69969 is 65536 +
// 4433: cut to 16 bits it would become the valid port of the other entries.
INSTANTIATE_TEST_SUITE_P(
    Configuration, DaemonEntry,
    ::testing::Values(
        BrokenDaemonEntry{"NoCaBundle", R"({"vid": 4660, "address": "localhost", "port": 4433})",
                          "\"cacertbundle\" missing"},
        BrokenDaemonEntry{"AddressWithoutPort", R"({"vid": 4660, "address": "localhost", "cacertbundle": "ca.pem"})",
                          "\"port\" missing"},
        BrokenDaemonEntry{"PortAsText",
                          R"({"vid": 4660, "address": "localhost", "port": "4433", "cacertbundle": "ca.pem"})",
                          "\"port\" missing or not a number"},
        // Would wrap round to port 4433 and reach whatever listens there.
        BrokenDaemonEntry{"PortAbove65535",
                          R"({"vid": 4660, "address": "localhost", "port": 69969, "cacertbundle": "ca.pem"})",
                          "\"port\" 69969 is not a TCP port"},
        BrokenDaemonEntry{"PortZero", R"({"vid": 4660, "address": "localhost", "port": 0, "cacertbundle": "ca.pem"})",
                          "\"port\" 0 is not a TCP port"},
        BrokenDaemonEntry{"PortWithoutAddress", R"({"vid": 4660, "port": 4433, "cacertbundle": "ca.pem"})",
                          "\"address\" missing"}),
    [](const ::testing::TestParamInfo<BrokenDaemonEntry>& info) { return std::string(info.param.name); });

TEST(Configuration, PortAtTheTopOfTheRangeIsTaken) {
  // 65535 is the largest 16-bit port number. Together with the refused 0 and 69969 it fixes the
  // upper limit as inclusive.
  ScopedWorkDir dir(R"({"transport": {"address": "localhost", "port": 65535, "cacertbundle": "ca.pem"}})");
  EXPECT_TRUE(CContext::i()->usesNetwork());
  EXPECT_EQ(CContext::i()->networkPort(), 65535);
}

// Below 1 ms a time-out would mean "for ever" over TLS and "not at all" over
// USB: such values are not used, and the log says so.
TEST(Configuration, TimeoutsBelowOneMillisecondAreNotUsed) {
  // 0.5 is greater than zero but would be cut to 0, so a check for zero or less made before the
  // cut would let it through.
  ScopedWorkDir dir(R"({"logging": {"loglevel": 40, "logfile": "module.log"}, "timeout": 0, "keytimeout": 0.5})");
  CContext* context = CContext::i();
  EXPECT_EQ(context->exchangeTimeout(), 12000);
  EXPECT_EQ(context->keyGenerationTimeout(), 65000);
  const std::string log = dir.read("module.log");
  // The warning names the value in force, so its number has to agree with what the getter returned
  // above.
  EXPECT_NE(log.find("WARN : \"timeout\" below 1 ms or out of range is not used; 12000 ms apply"), std::string::npos)
      << log;
  EXPECT_NE(log.find("WARN : \"keytimeout\" below 1 ms or out of range is not used; 65000 ms apply"), std::string::npos)
      << log;
}

TEST(Configuration, OneMillisecondIsATimeout) {
  // The lower limit is inclusive: 1 is taken as it is, and 1.7 is cut to 1 and still used.
  ScopedWorkDir dir(R"({"timeout": 1.7, "keytimeout": 1})");
  EXPECT_EQ(CContext::i()->exchangeTimeout(), 1);
  EXPECT_EQ(CContext::i()->keyGenerationTimeout(), 1);
}

TEST(Configuration, InvalidJsonKeepsDefaults) {
  // The text ends after the comma, so the document as a whole does not parse. The time-out of 100
  // in front of the break is not taken either: a broken file changes nothing.
  ScopedWorkDir dir(R"({"timeout": 100,)");
  EXPECT_EQ(CContext::i()->exchangeTimeout(), 12000);
}

}  // namespace
