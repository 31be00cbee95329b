// main() of the manager's test programs: the toolkit initialised as the
// manager initialises it (the application name included, which names the
// user data and resources directories), and the locale of the environment.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <clocale>

#include "manager_environment.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  testing::InitGoogleTest(&argc, argv);
  wxInitializer toolkit;
  if (!toolkit.IsOk()) return 2;
  wxAppConsole::GetInstance()->SetAppName(testing_support::kApplicationName);
  return RUN_ALL_TESTS();
}
