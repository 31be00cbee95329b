/*
 * Builds SoftHSM2 token directories on disk and fills one of them with an EC key pair and
 * certificate, all through PKCS#11 calls in this process. makeTokens writes the configuration,
 * points SOFTHSM2_CONF at it and then starts and stops the library once per label. makeSharedToken
 * runs that for a single label and starts the library once more to store the identity. The
 * environment variable is shared by the whole process and keeps naming the directory made last
 * until useTokens is called again.
 */
#include "token_directory.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ec_identity.h"
#include "token_session.h"

namespace bench {
namespace {

// PKCS#11 declares its text parameters non-const even where it only reads them. The PINs are
// string constants, so pass the result only to calls that do not write through it.
CK_UTF8CHAR* text(const char* value) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(value)); }

// C_InitToken reads exactly 32 label bytes, blank-padded and without a terminating zero. "bench"
// becomes its 5 letters and 27 spaces; a longer label is cut at 32 bytes.
std::string padded32(const std::string& label) {
  std::string out = label.substr(0, 32);
  out.resize(32, ' ');
  return out;
}

// CK_FALSE lists slots without a token as well. The first call, with a null list, asks only for
// the count; the second fills the vector and sets count again, which then bounds the loop. A slot
// whose token info cannot be read is passed over.
CK_SLOT_ID freeSlot(CK_FUNCTION_LIST* p11) {
  CK_ULONG count = 0;
  check(p11->C_GetSlotList(CK_FALSE, nullptr, &count), "C_GetSlotList");
  std::vector<CK_SLOT_ID> slots(count);
  check(p11->C_GetSlotList(CK_FALSE, slots.data(), &count), "C_GetSlotList");
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    if (p11->C_GetTokenInfo(slots[i], &info) == CKR_OK && !(info.flags & CKF_TOKEN_INITIALIZED)) return slots[i];
  }
  throw std::runtime_error("SoftHSM2 offers no free slot");
}

CK_SLOT_ID slotLabelled(CK_FUNCTION_LIST* p11, const std::string& label) {
  CK_ULONG count = 0;
  check(p11->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
  std::vector<CK_SLOT_ID> slots(count);
  check(p11->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    if (p11->C_GetTokenInfo(slots[i], &info) == CKR_OK && unpadded(info.label, sizeof info.label) == label)
      return slots[i];
  }
  throw std::runtime_error("no token labelled " + label);
}

// The order is fixed by PKCS#11: C_InitToken sets the SO PIN and the label, and only a logged-in
// security officer in a read-write session may then set the user PIN. The lengths 8 and 6 are
// those of kSoPin and kUserPin and must change with them.
void initialiseToken(CK_FUNCTION_LIST* p11, const std::string& label) {
  const CK_SLOT_ID slot = freeSlot(p11);
  const std::string label32 = padded32(label);
  check(p11->C_InitToken(slot, text(kSoPin), 8, text(label32.c_str())), "C_InitToken");
  CK_SESSION_HANDLE session;
  check(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), "C_OpenSession");
  check(p11->C_Login(session, CKU_SO, text(kSoPin), 8), "C_Login");
  check(p11->C_InitPIN(session, text(kUserPin), 6), "C_InitPIN");
  p11->C_Logout(session);
  p11->C_CloseSession(session);
}

// The attribute keeps only a pointer, so the value must outlive every use of the template.
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
  return {type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value) {
  return attribute(type, value.data(), value.size());
}

// The length leaves out the terminating zero, so a stored label equals its bare text.
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const char* value) {
  return attribute(type, value, std::char_traits<char>::length(value));
}

void createObject(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> tmpl) {
  CK_OBJECT_HANDLE object;
  check(p11->C_CreateObject(session, tmpl.data(), tmpl.size(), &object), "C_CreateObject");
}

// Needs an initialised library and an existing token labelled kSharedLabel. The session is
// read-write because token objects cannot be created in a read-only one, and the user login is
// what allows a private object.
void storeIdentity(CK_FUNCTION_LIST* p11, const EcIdentity& identity) {
  CK_SESSION_HANDLE session;
  const CK_SLOT_ID slot = slotLabelled(p11, kSharedLabel);
  check(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), "C_OpenSession");
  check(p11->C_Login(session, CKU_USER, text(kUserPin), 6), "C_Login");

  CK_BBOOL yes = CK_TRUE;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY, certificateClass = CKO_CERTIFICATE;
  CK_KEY_TYPE ec = CKK_EC;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  // The same CKA_ID on all three objects is how PKCS#11 applications match a certificate to its
  // key.
  const uint8_t id[] = {0x01};
  // CKA_TOKEN stores the object on the token; without it the key would vanish with this session.
  // CKA_SENSITIVE keeps the private value from being read back in plain text.
  createObject(p11, session,
               {attribute(CKA_CLASS, &privateClass, sizeof privateClass), attribute(CKA_KEY_TYPE, &ec, sizeof ec),
                attribute(CKA_TOKEN, &yes, 1), attribute(CKA_PRIVATE, &yes, 1), attribute(CKA_SENSITIVE, &yes, 1),
                attribute(CKA_SIGN, &yes, 1), attribute(CKA_ID, id, sizeof id), attribute(CKA_LABEL, kKeyLabel),
                attribute(CKA_EC_PARAMS, identity.ecParams), attribute(CKA_VALUE, identity.privateValue)});
  // Shares kKeyLabel with the private key, so a search has to name the class as well as the label
  // to get one match.
  createObject(p11, session,
               {attribute(CKA_CLASS, &publicClass, sizeof publicClass), attribute(CKA_KEY_TYPE, &ec, sizeof ec),
                attribute(CKA_TOKEN, &yes, 1), attribute(CKA_VERIFY, &yes, 1), attribute(CKA_ID, id, sizeof id),
                attribute(CKA_LABEL, kKeyLabel), attribute(CKA_EC_PARAMS, identity.ecParams),
                attribute(CKA_EC_POINT, identity.ecPoint)});
  createObject(p11, session,
               {attribute(CKA_CLASS, &certificateClass, sizeof certificateClass),
                attribute(CKA_CERTIFICATE_TYPE, &x509, sizeof x509), attribute(CKA_TOKEN, &yes, 1),
                attribute(CKA_ID, id, sizeof id), attribute(CKA_LABEL, kCertificateLabel),
                attribute(CKA_SUBJECT, identity.subject), attribute(CKA_VALUE, identity.certificate)});
  p11->C_Logout(session);
  p11->C_CloseSession(session);
}

}  // namespace

void useTokens(const TokenDirectory& tokens) { ::setenv("SOFTHSM2_CONF", tokens.config.c_str(), 1); }

// An empty label list still yields a directory and a configuration, only without tokens. The
// labels in the result are added one by one after each token is initialised, in the order given.
TokenDirectory makeTokens(const Pkcs11Module& softhsm, const std::string& where, const std::vector<std::string>& labels) {
  namespace fs = std::filesystem;
  TokenDirectory made{where + "/tokens", where + "/softhsm2.conf", {}};
  fs::create_directories(made.tokens);
  std::ofstream config(made.config);
  config << "directories.tokendir = " << made.tokens << "\n"
         << "objectstore.backend = file\n"
         << "log.level = ERROR\n"
         << "slots.removable = false\n";
  // Closing flushes the file, so the check below also sees a late write error, and SoftHSM2 finds
  // the text complete when it starts.
  config.close();
  if (!config) throw std::runtime_error("cannot write " + made.config);

  useTokens(made);
  for (const std::string& label : labels) {
    // SoftHSM2 offers a new free slot only after it starts again.
    Initialised running(softhsm.functions());
    initialiseToken(softhsm.functions(), label);
    made.labels.push_back(label);
  }
  return made;
}

TokenDirectory makeSharedToken(const Pkcs11Module& softhsm, const std::string& where) {
  TokenDirectory shared = makeTokens(softhsm, where, {kSharedLabel});
  // The scopes inside makeTokens have ended by now, so this C_Initialize does not meet a library
  // that is already running, and SOFTHSM2_CONF still names the shared directory.
  Initialised running(softhsm.functions());
  storeIdentity(softhsm.functions(), makeEcIdentity("vexor benchmark"));
  return shared;
}

}  // namespace bench
