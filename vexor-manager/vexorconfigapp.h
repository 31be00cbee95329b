#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>

#include "log_target.h"

class CMainWindow;

// The manager's application object: start-up (command line, data directory,
// log file, main window), exit, and the log target that the manager's
// services write to.
class VEXORConfigApp : public calder::ILogTarget, public wxApp {
  wxDECLARE_CLASS(VEXORConfigApp);
  wxDECLARE_EVENT_TABLE();

 public:
  // Levels 50, 40 and every other level from 30 up become the toolkit's
  // error, warning and information records; lower levels are dropped. The
  // message is written as it is, never read as a format.
  void log(int level, const std::string& message) override;
  void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  bool OnInit() override;
  int OnExit() override;
  // A document the system asks the running manager to open: queued for the
  // main window as a file event.
  virtual void MacOpenFile(const wxString& fileName);
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  // -h / --help: prints the usage; the program then ends with 0 before a
  // log file or a window is made.
  bool OnCmdLineHelp(wxCmdLineParser& parser) override;
  int OnRun() override;

  CMainWindow* m_mainWindow = nullptr;  // owned by the toolkit
  wxString m_logFilePath;               // this run's log file, empty when it could not be made
  bool m_bUsageOnly = false;            // the command line asked for the usage only
};

wxDECLARE_APP(VEXORConfigApp);

// -h / --help, as the application's own parse would read the command line:
// the usage on standard output, and true. The program's entry asks before
// the toolkit opens the display, so that the usage needs none; everything
// else on the command line is left to the application.
bool bPrintUsageIfAsked(int argc, char** argv);

// True when the process runs in the App Sandbox: APP_SANDBOX_CONTAINER_ID is
// set, whatever its value.
bool isSandboxingEnabled();
