// The about box, the logo button and the refresh button.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/collpane.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

#include <functional>

#include "admin_test_support.h"
#include "mainwindow.h"

using admin_testing::CAdminTest;
using gui_testing::Click;
using gui_testing::ReadFile;
using gui_testing::Screenshot;
using gui_testing::SendMenu;
using testing::HasSubstr;

namespace {

const char* const kSerialA = "AB0000000001";
const char* const kSerialB = "AB0000000002";

// Every text the window and its children show, one per line.
std::string TextsOf(wxWindow* window) {
  std::string texts;
  // A std::function rather than a plain lambda because it calls itself. It visits a window before
  // its children, so the texts come out in the order of the window tree.
  std::function<void(wxWindow*)> collect = [&](wxWindow* w) {
    if (auto* label = dynamic_cast<wxStaticText*>(w)) texts += std::string(label->GetLabel().utf8_str()) + "\n";
    if (auto* text = dynamic_cast<wxTextCtrl*>(w)) texts += std::string(text->GetValue().utf8_str()) + "\n";
    for (wxWindow* child : w->GetChildren()) collect(child);
  };
  collect(window);
  return texts;
}

class About : public CAdminTest {};

// The about box on this platform is not modal: it stays beside the window.
wxGenericAboutDialog* ShownAboutBox() {
  // Searches the application's list of top-level windows, since the menu command returns no
  // pointer. The result is null when no box is open, which the test also uses to see that the box
  // has gone.
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* box = dynamic_cast<wxGenericAboutDialog*>(window)) return box;
  return nullptr;
}

TEST_F(About, ShowsTheNameTheVersionAndTheLicence) {
  Start({Device(kSerialA)});
  // The licence is read from the installed resources, so the box is compared with the file that is
  // delivered instead of a copy in the test. The assertion after it stops the test when the text
  // was not found, as an empty text would match anything below.
  const std::string licence = ReadFile(wxStandardPaths::Get().GetResourcesDir().utf8_string() + "/Copyright.txt");
  ASSERT_THAT(licence, HasSubstr("Calderix Device Manager"));
  SendMenu(&Window(), wxID_ABOUT);
  wxGenericAboutDialog* box = ShownAboutBox();
  // Fatal, because everything after it uses the box.
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(gui_testing::WaitUntilSettled(box));
  EXPECT_EQ(box->GetParent(), &Window());
  EXPECT_EQ(box->GetTitle(), "About Calderix Device Manager");
  // The licence is folded away until asked for.
  for (wxWindow* child : box->GetChildren())
    if (auto* pane = dynamic_cast<wxCollapsiblePane*>(child)) pane->Expand();
  // Expanding the pane changes the space its content needs; without a new layout and size the
  // screenshot would cut the licence off.
  box->Layout();
  box->Fit();
  Screenshot(box, "licence");
  const std::string texts = TextsOf(box);
  EXPECT_THAT(texts, HasSubstr("Calderix Device Manager 3.2"));
  // Only the first line is looked for, so the check does not depend on how the box breaks the
  // longer text. Without a line break, substr would take the whole file.
  EXPECT_THAT(texts, HasSubstr(licence.substr(0, licence.find('\n'))));
  EXPECT_THAT(texts, HasSubstr("nlohmann JSON (MIT licence)"));
  box->Close();
  // The event loop has to run for the closed box to leave the window list, hence the wait instead
  // of an immediate check.
  EXPECT_TRUE(gui_testing::PumpUntil([] { return ShownAboutBox() == nullptr; }));
}

TEST_F(About, TheLogoOpensTheMakersSite) {
  const std::string opened = InstallBrowser();
  Start({Device(kSerialA)});
  Click(Window().FindWindow(ID_CDX_ICON));
  const std::string address = OpenedAddress(opened);
  EXPECT_THAT(address, testing::StartsWith("https://"));
  EXPECT_THAT(address, testing::EndsWith("?r=app"));
}

TEST_F(About, RefreshFindsDevicesPluggedMeanwhile) {
  Start({Device(kSerialA)});
  EXPECT_EQ(Window().m_deviceChoice->GetCount(), 1u);
  Simulator().plug(Device(kSerialB));
  Click(Window().m_refreshButton);
  // Fatal, because reading entry 1 needs two entries. The new device is added after the one
  // already listed.
  ASSERT_EQ(Window().m_deviceChoice->GetCount(), 2u);
  EXPECT_EQ(Window().m_deviceChoice->GetString(1), kSerialB);
  // The first device is the one removed, so the second has to move up to index 0, and the page has
  // to follow to it instead of showing a device that has gone.
  Simulator().unplug(kSerialA);
  Click(Window().m_refreshButton);
  ASSERT_EQ(Window().m_deviceChoice->GetCount(), 1u);
  EXPECT_EQ(Window().m_deviceChoice->GetString(0), kSerialB);
  EXPECT_THAT(PageText(), HasSubstr(kSerialB));
}

}  // namespace
