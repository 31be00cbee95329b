// main() of the manager's test programs: the toolkit initialised as the
// manager initialises it (the application name included, which names the
// user data and resources directories). The locale stays the C library's
// "C": these programs test the services without the application's start-up,
// which is where the program takes the user's locale.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "manager_environment.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxInitializer toolkit;
  if (!toolkit.IsOk()) return 2;
  wxAppConsole::GetInstance()->SetAppName(testing_support::kApplicationName);
  return RUN_ALL_TESTS();
}
