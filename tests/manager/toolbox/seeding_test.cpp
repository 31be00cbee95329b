// The shared random generator: seeded once, by the first toolbox made; a
// seeding that fails throws and leaves it for the next toolbox to try.
//
// The operating system's entropy is what fails here: this program stands in
// for the getrandom system call that mbed TLS makes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cryptoutils/cryptoutils.h"
#include "entropy_switch.h"
#include "toolbox_log.h"

namespace {

using namespace testing_support;

TEST(Seeding, AFailedSeedingIsTriedAgainByTheNextToolbox) {
  vRefuseGetrandom(true);
  try {
    CCryptoUtils toolbox(nullptr, std::string());  // no device
    FAIL() << "a toolbox without a seeded generator";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize rnd.");
  }
  EXPECT_FALSE(CCryptoUtils::s_rnd_init);
  EXPECT_GT(iGetrandomCalls(), 0);

  vRefuseGetrandom(false);
  vResetGetrandomCalls();
  toolbox_testing::CToolboxLog log;
  CCryptoUtils toolbox(&log, std::string());
  EXPECT_TRUE(CCryptoUtils::s_rnd_init);
  EXPECT_GT(iGetrandomCalls(), 0);
  std::string csr, key;
  EXPECT_TRUE(toolbox.bGenerateCSR("CN=after a retry", csr, key));

  // Seeded once: later toolboxes leave the generator alone.
  vResetGetrandomCalls();
  CCryptoUtils another(&log, std::string());  // no device
  EXPECT_EQ(iGetrandomCalls(), 0);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
