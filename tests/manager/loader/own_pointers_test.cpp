// A trial load into the caller's own pointers (the preferences dialog's)
// leaves the module in use alone, whatever its outcome.
#include <gtest/gtest.h>

#include "fixture_file.h"
#include "loader_state.h"
#include "vexor/module_loader.h"

using testing_support::FixtureFile;
using testing_support::LoaderGlobals;

namespace {

// A fixture module and the iLoadLib result expected for it. The variant also ends the test's name,
// so it must be unique and hold only letters, digits and underscores.
struct TrialCase {
  const char* variant;
  int result;
};

void PrintTo(const TrialCase& c, std::ostream* out) { *out << c.variant; }

class TrialLoad : public ::testing::TestWithParam<TrialCase> {};

TEST_P(TrialLoad, LeavesTheGlobalsAsTheyWere) {
  testing_support::resetLoaderGlobals();
  FixtureFile inUse("maker_1_6");
  FixtureFile trial(GetParam().variant);
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, inUse.path().c_str()), LOAD_OK);
  // Taken after a successful load, so the comparison below starts from filled globals and would
  // notice a trial that cleared them as well as one that overwrote them.
  const LoaderGlobals before = LoaderGlobals::now();

  // Never dereferenced. Being non-null, it tells a handle left untouched from one reset to null.
  void* trialHandle = reinterpret_cast<void*>(0x1);  // a previous value the caller keeps on failure
  CK_FUNCTION_LIST* trialList = nullptr;
  EXPECT_EQ(iLoadLib(&trialHandle, &trialList, trial.path().c_str()), GetParam().result);
  EXPECT_TRUE(LoaderGlobals::now() == before);

  if (GetParam().result == LOAD_OK) {
    EXPECT_EQ(trialHandle, trial.handle());
    EXPECT_EQ(trialList, trial.functionList());
    // Only an accepted trial has a handle to release; after a refusal the variable still holds
    // 0x1, which is no module.
    releaseLib(trialHandle);
  } else {
    EXPECT_EQ(trialHandle, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(trialList, nullptr);
  }
  releaseLib(gs_p11Library);
}

// Two accepted modules and three refused for different reasons, so both branches run: no_read_log,
// for example, must return LOAD_VENDOR_FUNCTION_MISSING and leave 0x1 in place.
INSTANTIATE_TEST_SUITE_P(Fixtures, TrialLoad,
                         ::testing::Values(TrialCase{"maker_2_10", LOAD_OK}, TrialCase{"other_maker", LOAD_OK},
                                           TrialCase{"maker_1_5", LOAD_NOT_ACCEPTED},
                                           TrialCase{"no_read_log", LOAD_VENDOR_FUNCTION_MISSING},
                                           TrialCase{"null_list", LOAD_NO_FUNCTION_LIST}),
                         [](const ::testing::TestParamInfo<TrialCase>& info) {
                           return std::string(info.param.variant);
                         });

}  // namespace
