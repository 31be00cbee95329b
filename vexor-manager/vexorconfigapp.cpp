#include "vexorconfigapp.h"

#include <curl/curl.h>
#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgout.h>
#include <wx/stdpaths.h>
#include <wx/uilocale.h>

#include <cstdarg>
#include <cstdlib>

#include "logfile.h"
#include "logformat.h"
#include "logtostream.h"
#include "mainwindow.h"
#include "manager_version.h"
#include "vexor/module_loader.h"
#include "workerevents.h"
#include "workertracker.h"
#include "zymutil/transfer_cancel.h"

wxIMPLEMENT_APP_NO_MAIN(VEXORConfigApp);
wxIMPLEMENT_CLASS(VEXORConfigApp, wxApp);

wxBEGIN_EVENT_TABLE(VEXORConfigApp, wxApp) wxEND_EVENT_TABLE()

    namespace {
  // -h / --help is the parser's own help switch: it asks for the usage.
  const wxCmdLineEntryDesc g_cmdLineDesc[] = {
      {wxCMD_LINE_SWITCH, "h", "help", "Show this help message", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
      {wxCMD_LINE_SWITCH, "u", "update", "Perform firmware update", wxCMD_LINE_VAL_NONE, wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};

  void vDescribeCommandLine(wxCmdLineParser & parser) {
    parser.SetDesc(g_cmdLineDesc);
    parser.SetSwitchChars("-");
  }

  wxLogLevel toolkitLevel(int level) {
    if (level == 50) return wxLOG_Error;
    if (level == 40) return wxLOG_Warning;
    return wxLOG_Info;
  }

}  // namespace

bool isSandboxingEnabled() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

void VEXORConfigApp::log(int level, const std::string& message) {
  if (level < 30) return;
  const wxLogLevel toolkit = toolkitLevel(level);
  if (!wxLog::IsLevelEnabled(toolkit, wxLOG_COMPONENT)) return;
  wxString text = wxString::FromUTF8(message.data(), message.size());
  if (text.empty() && !message.empty()) text = wxString(message.data(), wxConvISO8859_1, message.size());
  wxLogGeneric(toolkit, "%s", text);
}

void VEXORConfigApp::log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vLogFormatted(*this, level, format, args);
  va_end(args);
}

bool VEXORConfigApp::OnInit() {
  // The user's locale (LC_ALL from the environment; wxGTK leaves "C"), so
  // that the process's multibyte encoding, in which paths reach the C
  // library, is the user's: under "C" every name outside ASCII is lost.
  const bool bUserLocale = wxUILocale::UseDefault();
  if (!wxApp::OnInit()) return false;  // parses the command line
  if (m_bUsageOnly) return true;       // OnRun ends the program at once
  SetAppName(VEXOR_MANAGER_APP_NAME);

  const wxString dataDir = wxStandardPaths::Get().GetUserDataDir();
  if (!wxDirExists(dataDir) && !wxMkdir(dataDir, 0777)) {
    wxLogError("Failed to create data directory!");
    return false;
  }
  new LogToStream(OpenNewLogFile(dataDir, wxDateTime::Now().FormatISODate(), m_logFilePath));
  wxLogMessage("%s V%s starting...", GetAppName(), VEXOR_MANAGER_VERSION);
  if (!bUserLocale) wxLogWarning("The user's locale is not available; file names are taken as ASCII.");

  if (curl_global_init(CURL_GLOBAL_ALL) != 0) wxLogError("Global init failed");

  wxImage::AddHandler(new wxXPMHandler);
  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxJPEGHandler);
  wxImage::AddHandler(new wxGIFHandler);

  m_mainWindow = new CMainWindow(nullptr, ID_CMAINWINDOW, _(VEXOR_MANAGER_APP_NAME), wxDefaultPosition, wxSize(-1, 500),
                                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  m_mainWindow->Show(true);
  SetTopWindow(m_mainWindow);
  return true;
}

int VEXORConfigApp::OnExit() {
  // Transfers in progress (the start-up update check waiting for a silent
  // server, say) end now rather than at their time-outs.
  zymutil::CTransferCancel::vCancelAll();
  // A worker may still be calling the module: release it only after the last one.
  CWorkerTracker::vWaitForWorkers();
  // Transfers belong to one run of the application.
  zymutil::CTransferCancel::vAllowAll();
  releaseLib(gs_p11Library);
  return wxApp::OnExit();
}

void VEXORConfigApp::MacOpenFile(const wxString& fileName) {
  wxCommandEvent event(wxEVT_BUTTON, ID_FILE_EVENT);
  event.SetString(fileName);
  event.SetEventObject(m_mainWindow);
  m_mainWindow->GetEventHandler()->AddPendingEvent(event);
}

void VEXORConfigApp::OnInitCmdLine(wxCmdLineParser& parser) { vDescribeCommandLine(parser); }

bool VEXORConfigApp::OnCmdLineHelp(wxCmdLineParser& parser) {
  // Asked for, so on standard output and with success; nothing else starts.
  wxMessageOutputStderr(stdout).Output(parser.GetUsageString());
  m_bUsageOnly = true;
  return true;
}

bool bPrintUsageIfAsked(int argc, char** argv) {
  // What the parser would print now (its errors) it prints again, with the
  // toolkit, when the program starts: here it keeps quiet.
  struct CQuiet : wxMessageOutput {
    void Output(const wxString&) override {}
  } quiet;
  wxMessageOutput* const previous = wxMessageOutput::Set(&quiet);
  wxCmdLineParser parser(argc, argv);
  vDescribeCommandLine(parser);
  const bool bAsked = parser.Parse(false) == -1;
  wxMessageOutput::Set(previous);
  if (bAsked) wxMessageOutputStderr(stdout).Output(parser.GetUsageString());
  return bAsked;
}

int VEXORConfigApp::OnRun() { return m_bUsageOnly ? 0 : wxApp::OnRun(); }

bool VEXORConfigApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  parser.Found("u");  // accepted, without effect
  return true;
}
