// The first request of a server-driven exchange and the command loop.
#include <wx/intl.h>

#include "vexor/module_loader.h"
#include "vexor_rpc/server_replies.h"
#include "vexor_rpc/update_rpc.h"
#include "vexor_rpc/vendor_access.h"
#include "zymutil/exceptions.h"

std::string UpdateRPC::PerformUpdateRPC(std::string& message, bool& updateAvailable, bool& error, bool& prompt) {
  m_curl.SetRequestHeader("Expect", "");
  prompt = false;
  std::string session;
  // The handle may still be set to POST from an earlier exchange on this object.
  UseGet();
  const std::string body = Transfer(_("Update failed: %s"));
  const long code = m_curl.GetResponseCode();
  if (code != 200) throw zymutil::Exception(wxString::Format(_("Update failed, server error: %ld"), code), -1);
  json reply = ParseReply(body, _("Update failed: %s"));
  const json* first = server_replies::member(reply, "commands");
  if (!first || !first->is_object()) throw zymutil::Exception(_("Update failed: unable to parse server response."), -1);
  json commands = *first;
  // Without a session the first reply's commands are already the final ones, and the module is
  // left as it is.
  if (std::optional<std::string> opened = server_replies::stringMember(reply, "session")) {
    session = *opened;
    // Throws when no module is in use, so g_ptr can be used below.
    requireVendorFunctions();
    // An initialised module holds its USB devices open; the raw port needs them.
    g_ptr->C_Finalize(nullptr);
    RunCommandLoop(session, commands);
  }
  JsonCommandsToC(commands, message, updateAvailable, error, prompt);
  return session;
}

void UpdateRPC::RunCommandLoop(const std::string& session, json& commands) {
  json results;
  // Each post replaces commands with the server's next batch, which the next pass tries. The batch
  // that brings no work is not posted; it stays in commands, where the caller reads the final
  // message and flags.
  while (PerformCommands(commands, results)) {
    if (std::optional<std::string> progress = server_replies::stringMember(commands, "message"))
      SendUpdateEvent(*progress);
    PostResults(session, commands, results);
  }
}
