// Loading one module file, trying it out, and publishing it for the manager.
#include "vexor/module_loader.h"

#include <wx/dynlib.h>
#include <wx/log.h>

#include <cstring>

#include "vexor/vendor_table.h"

namespace {

const char kMakerName[] = "Calderix";

bool bIsMakersModule(const CK_INFO& info) {
  return std::memcmp(info.manufacturerID, kMakerName, sizeof kMakerName - 1) == 0;
}

// The maker's module must be library version 1.6 or later.
bool bIsTooOld(const CK_VERSION& version) { return version.major == 0 || (version.major == 1 && version.minor <= 5); }

// The manufacturer ID for the log: the field has no terminating NUL, so at
// most its 32 bytes, without the blanks that pad it.
wxString manufacturerText(const CK_INFO& info) {
  size_t length = sizeof info.manufacturerID;
  while (length > 0 && info.manufacturerID[length - 1] == ' ') --length;
  const char* bytes = reinterpret_cast<const char*>(info.manufacturerID);
  wxString text = wxString::FromUTF8(bytes, length);
  if (text.empty() && length > 0) text = wxString::From8BitData(bytes, length);
  return text;
}

}  // namespace

int iLoadLib(void** ppHandle, CK_FUNCTION_LIST** ppFunctionList, const char* path) {
  const bool bForManager = ppFunctionList == &g_ptr;
  const wxString modulePath = wxString::FromUTF8(path == nullptr ? "" : path);
  wxLogMessage("Loading module at %s", modulePath);

  wxDynamicLibrary library;
  if (!library.Load(modulePath, wxDL_LAZY)) return LOAD_NO_FUNCTION_LIST;

  // Every failure from here on unloads the file again and, for the manager,
  // leaves no module in use.
  auto fail = [&](int result) {
    *ppFunctionList = nullptr;
    if (bForManager) gs_vexorFunctions = TVexorFunctions{};
    library.Unload();
    return result;
  };

  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(library.GetSymbol("C_GetFunctionList"));
  if (getFunctionList == nullptr) return fail(LOAD_NO_FUNCTION_LIST);
  CK_FUNCTION_LIST* list = nullptr;
  CK_RV rv = getFunctionList(&list);
  if (rv != CKR_OK && list == nullptr) wxLogError("C_GetFunctionList failed...error no = 0x%lx", rv);
  *ppFunctionList = list;
  if (list == nullptr) return fail(LOAD_NO_FUNCTION_LIST);

  if (list->version.major != 2) {
    wxLogError("PKCS#11 version is not supported.");
    return fail(LOAD_NOT_ACCEPTED);
  }
  if (list->version.minor <= 39) wxLogWarning("PKCS#11 version is old: %d", static_cast<int>(list->version.minor));

  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  rv = list->C_Initialize(&args);
  if (rv != CKR_OK) {
    wxLogError("C_Initialize failed %lx", rv);
    return fail(LOAD_NOT_ACCEPTED);
  }

  CK_INFO info = {};
  CK_RV failure = list->C_GetInfo(&info);
  bool bMaker = false;
  if (failure == CKR_OK) {
    bMaker = bIsMakersModule(info);
    if (!bMaker) {
      wxLogMessage("Library manufacturer: %s", manufacturerText(info));
    } else if (bIsTooOld(info.libraryVersion)) {
      wxLogError("Vexor library version too old.");
      failure = CKR_VENDOR_DEFINED;
    }
  }
  // Every command starts from a module that is not initialised.
  list->C_Finalize(nullptr);
  if (failure != CKR_OK) {
    wxLogError("Library load failed %lx", failure);
    return fail(LOAD_NOT_ACCEPTED);
  }

  TVexorFunctions table = {};
  const int iMissing = iLookUpVendorFunctions(library, table);
  if (bMaker && iMissing >= 0) {
    wxLogError("Function not found: %d", iMissing);
    return fail(LOAD_VENDOR_FUNCTION_MISSING);
  }
  if (bForManager) {
    table.flag = bMaker ? VEXOR_VENDOR_FLAG_ALL : 0;
    gs_vexorFunctions = table;
  }
  // Whatever *ppHandle held is the caller's to release.
  *ppHandle = library.Detach();
  return LOAD_OK;
}

void releaseLib(void* handle) {
  if (handle != nullptr) wxDynamicLibrary::Unload(static_cast<wxDllType>(handle));
}
