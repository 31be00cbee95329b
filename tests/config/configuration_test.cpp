// Reading "vexorconfig.json": which settings take effect and which are
// ignored. Each test is a process of its own, so the context is fresh.
#include <gtest/gtest.h>

#include "context.h"
#include "work_dir.h"

using testing_support::ScopedWorkDir;

namespace {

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
  ScopedWorkDir dir(R"({"transport": {"vid": 1e12, "pid": -3e10}, "timeout": -1, "keytimeout": -5})");
  CContext* context = CContext::i();
  EXPECT_EQ(context->vendorId(), 0x0483);
  EXPECT_EQ(context->productId(), 0xA2AC);
  EXPECT_EQ(context->exchangeTimeout(), 12000);
  EXPECT_EQ(context->keyGenerationTimeout(), 65000);
}

TEST(Configuration, WrongTypesAreIgnored) {
  ScopedWorkDir dir(R"({"logging": {"loglevel": "10"}, "transport": {"vid": "1"}, "timeout": true})");
  CContext* context = CContext::i();
  EXPECT_EQ(context->getLogLevel(), 50);
  EXPECT_EQ(context->vendorId(), 0x0483);
  EXPECT_EQ(context->exchangeTimeout(), 12000);
}

TEST(Configuration, NetworkDaemonReplacesUsb) {
  ScopedWorkDir dir(R"({"transport": {"address": "localhost", "port": 4433.9, "cacertbundle": "ca.pem",
                                      "timeout": 5}})");
  CContext* context = CContext::i();
  EXPECT_TRUE(context->usesNetwork());
  EXPECT_EQ(context->networkAddress(), "localhost");
  EXPECT_EQ(context->networkPort(), 4433);
  EXPECT_EQ(context->caBundlePath(), "ca.pem");
  EXPECT_EQ(context->exchangeTimeout(), 12000);  // "timeout" belongs at the top level
}

TEST(Configuration, DaemonWithoutCaBundleStaysOnUsb) {
  ScopedWorkDir dir(R"({"logging": {"loglevel": 20, "logfile": "module.log"},
                        "transport": {"address": "localhost", "port": 4433}, "timeout": 500})");
  CContext* context = CContext::i();
  EXPECT_FALSE(context->usesNetwork());
  EXPECT_EQ(context->exchangeTimeout(), 12000);  // reading stopped at the failure
  const std::string log = dir.read("module.log");
  EXPECT_NE(log.find("WARN : Failed to parse config\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Connecting to IP transport."), std::string::npos) << log;
}

TEST(Configuration, InvalidJsonKeepsDefaults) {
  ScopedWorkDir dir(R"({"timeout": 100,)");
  EXPECT_EQ(CContext::i()->exchangeTimeout(), 12000);
}

}  // namespace
