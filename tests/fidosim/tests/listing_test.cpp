// Listing and opening the simulated keys through libfido2, the test controls
// and the counters.
#include <gtest/gtest.h>

#include "fido_key.h"
#include "fidosim.h"

namespace fidosim_testing {
namespace {

class FidosimListing : public ::testing::Test {
 protected:
  void SetUp() override { control({"clear"}); }
};

TEST_F(FidosimListing, NoKeyUnlessConfigured) { EXPECT_TRUE(listKeys().empty()); }

TEST_F(FidosimListing, KeysInOrderWithTheirProducts) {
  // The empty name between the two bars leaves the second key with the default product name.
  control({"keys=3", "products=Key A||Key C"});
  std::vector<TListedKey> keys = listKeys();
  ASSERT_EQ(keys.size(), 3u);
  const char* const expectedProducts[] = {"Key A", "Calderix FIDO2 Key", "Key C"};
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].path, "fidosim:" + std::to_string(i));
    EXPECT_EQ(keys[i].manufacturer, "Calderix");
    EXPECT_EQ(keys[i].product, expectedProducts[i]);
  }
}

TEST_F(FidosimListing, ListingStopsAtCapacity) {
  control({"keys=3"});
  // Three keys with room for two still count as a successful listing, since listKeys expects
  // FIDO_OK.
  EXPECT_EQ(listKeys(2).size(), 2u);
}

TEST_F(FidosimListing, UnpluggedKeyIsNeitherListedNorOpened) {
  // Lowering the number from 2 to 1 unplugs the last key, fidosim:1. The refused open must not
  // raise the counter.
  control({"keys=2", "keys=1"});
  EXPECT_EQ(listKeys().size(), 1u);
  COpenedKey gone("fidosim:1");
  EXPECT_NE(gone.rvOpen(), FIDO_OK);
  EXPECT_EQ(fidosim_counters().opens, 0u);
}

TEST_F(FidosimListing, OpenReportsTheConfiguredBytes) {
  // The FIDO2 answer follows the CBOR bit 0x04: it is set in 0x05 and 0x0d and missing in 0x01.
  struct {
    const char* pProtocol;
    const char* pCapabilities;
    uint8_t u8Protocol;
    int iFlags;
    bool bFido2;
  } const cases[] = {
      {"protocol=2", "capabilities=0x05", 2, 0x05, true},
      {"protocol=1", "capabilities=0x05", 1, 0x05, true},
      {"protocol=2", "capabilities=0x01", 2, 0x01, false},  // no CBOR: a U2F-only key
      {"protocol=2", "capabilities=0x0d", 2, 0x0d, true},
  };
  control({"keys=1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pProtocol) + " " + c.pCapabilities);
    control({c.pProtocol, c.pCapabilities});
    // libfido2 reads these bytes while opening, so each case needs a new key object after its
    // settings are applied.
    COpenedKey key;
    ASSERT_EQ(key.rvOpen(), FIDO_OK);
    EXPECT_EQ(fido_dev_protocol(key.get()), c.u8Protocol);
    EXPECT_EQ(fido_dev_flags(key.get()), c.iFlags);
    EXPECT_EQ(fido_dev_is_fido2(key.get()), c.bFido2);
  }
}

TEST_F(FidosimListing, RefusedOpenIsNotCountedAndEnds) {
  control({"keys=1", "refuse-open=1"});
  {
    // The inner scope runs the destructor before the counters are read. It skips the close after a
    // failed open, so closes stays 0 as well.
    COpenedKey key;
    EXPECT_NE(key.rvOpen(), FIDO_OK);
  }
  fidosim_counters_t counters = fidosim_counters();
  EXPECT_EQ(counters.opens, 0u);
  EXPECT_EQ(counters.closes, 0u);
  EXPECT_EQ(counters.commands, 0u);
  control({"refuse-open=0"});
  EXPECT_EQ(COpenedKey().rvOpen(), FIDO_OK);
}

TEST_F(FidosimListing, OpensEqualClosesAndCommandsAreCounted) {
  control({"keys=2"});
  EXPECT_EQ(setPin("1234"), FIDO_OK);
  EXPECT_EQ(pinRetries("fidosim:1"), 8);
  EXPECT_EQ(resetKey(), FIDO_ERR_OPERATION_DENIED);
  fidosim_counters_t counters = fidosim_counters();
  EXPECT_EQ(counters.opens, 3u);
  EXPECT_EQ(counters.closes, 3u);
  // Each open: INIT and GetInfo. Then: key agreement and setPIN; getRetries; Reset.
  EXPECT_EQ(counters.commands, 3u * 2 + 2 + 1 + 1);
}

TEST_F(FidosimListing, KeyUnpluggedWhileOpenFailsItsCommands) {
  control({"keys=1"});
  {
    COpenedKey key;
    ASSERT_EQ(key.rvOpen(), FIDO_OK);
    // The key goes away while its handle is still open, so the command has to fail at the key and
    // not at opening.
    control({"keys=0"});
    EXPECT_NE(fido_dev_set_pin(key.get(), "1234", nullptr), FIDO_OK);
  }
  // Closing an unplugged key still succeeds and is counted, so opens and closes stay equal.
  EXPECT_EQ(fidosim_counters().closes, 1u);
  control({"keys=1"});
  EXPECT_FALSE(hasPin());
}

TEST_F(FidosimListing, BadControlLinesChangeNothing) {
  control({"keys=1"});
  // Covers numbers out of range, missing or unreadable values, unknown names, and a value given to
  // replug, which takes none. 0x100 and 256 are both one more than a byte can hold.
  const char* const badLines[] = {
      "keys=17",      "keys=-1",         "keys=",       "keys=two", "button=2", "status=0x100",
      "protocol=256", "refuse-open=yes", "colour=blue", "replug=1", "",         "restart"};
  for (const char* pLine : badLines) {
    EXPECT_EQ(fidosim_control(pLine), -1) << pLine;
  }
  EXPECT_EQ(fidosim_control(nullptr), -1);
  // One key still listed and opening normally shows that the refused keys and refuse-open lines
  // had no effect.
  EXPECT_EQ(listKeys().size(), 1u);
  EXPECT_EQ(COpenedKey().rvOpen(), FIDO_OK);
}

TEST_F(FidosimListing, ClearForgetsPinsAndCounters) {
  control({"keys=1"});
  ASSERT_EQ(setPin("1234"), FIDO_OK);
  control({"clear"});
  EXPECT_TRUE(listKeys().empty());
  EXPECT_EQ(fidosim_counters().opens, 0u);
  // The clear removed the key too, so it is plugged in again before asking whether its PIN
  // survived.
  control({"keys=1"});
  EXPECT_FALSE(hasPin());
}

}  // namespace
}  // namespace fidosim_testing
