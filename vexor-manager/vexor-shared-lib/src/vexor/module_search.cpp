// Where the manager looks for the module when its preferences name none.
#include <wx/dynlib.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <string>

#include "paths.h"
#include "vexor/module_loader.h"
#include "zymutil/text.h"

using zymutil::utf8;

int iLoadLib(void** ppHandle) {
  const wxString fileName = wxDynamicLibrary::CanonicalizeName("vexor", wxDL_LIBRARY);
  wxString path = wxStandardPaths::Get().GetResourcesDir() + wxFileName::GetPathSeparator() + fileName;
  // Set, even to nothing, the variable replaces the resources directory.
  wxGetEnv("VEXOR_LIBRARY", &path);
  if (iLoadLib(ppHandle, &g_ptr, utf8(path).c_str()) == LOAD_OK) return LOAD_OK;
  return iLoadLib(ppHandle, &g_ptr, (getCurrentDir() + utf8(fileName)).c_str());
}
