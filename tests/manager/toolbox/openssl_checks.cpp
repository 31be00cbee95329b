/*
 * These helpers compare what the toolbox writes with what the openssl command says of it. Most of
 * them build a command line, run it through openssl() and judge the exit status together with the
 * printed text, or hand the text back. devicePublicKey goes the other way: it reads a key's
 * attributes from the device, encodes them as DER by hand, writes device-public.der into the
 * working directory and has openssl turn that into PEM. Its result and that of requestPublicKey
 * both come from openssl, so the two can be compared as strings.
 */
#include "openssl_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "device_objects.h"
#include "toolbox_files.h"
#include "vexor/module_loader.h"

namespace toolbox_testing {

::testing::AssertionResult requestVerifies(const std::string& csrPath) {
  testing_support::ToolRun run = openssl("req -verify -noout -in '" + csrPath + "'");
  // Both the exit status and the message must agree, so a run that ends with 0 without reporting
  // the check does not pass.
  if (run.status == 0 && run.output.find("verify OK") != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << csrPath << ": " << run.output;
}

std::string requestPublicKey(const std::string& csrPath) {
  // The status is not looked at: when openssl fails, the caller gets whatever it printed instead
  // of a PEM key.
  return openssl("req -noout -pubkey -in '" + csrPath + "'").output;
}

std::string requestText(const std::string& csrPath) { return openssl("req -noout -text -in '" + csrPath + "'").output; }

namespace {

// DER: a tag, the definite length, the content.
std::vector<unsigned char> der(unsigned char tag, const std::vector<unsigned char>& content) {
  std::vector<unsigned char> out{tag};
  size_t length = content.size();
  // Lengths below 0x80 fit in one byte. Longer ones get a byte 0x80 plus the count of length
  // bytes, then those bytes, highest first: 257 bytes of content give 82 01 01.
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
  } else {
    std::vector<unsigned char> digits;
    for (; length > 0; length >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(length & 0xFF));
    out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<unsigned char> joined(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<unsigned char> positiveInteger(std::vector<unsigned char> bigEndian) {
  // A DER INTEGER is signed, so a leading byte with its top bit set would read as negative: C5 ...
  // becomes 00 C5 ..., while 01 00 01 stays as it is.
  if (!bigEndian.empty() && (bigEndian[0] & 0x80)) bigEndian.insert(bigEndian.begin(), 0x00);
  return der(0x02, bigEndian);
}

// The SubjectPublicKeyInfo of a device public key, built from its attribute values.
std::vector<unsigned char> subjectPublicKeyInfo(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  // Both arrays are complete elements with their own tag and length, so they are joined in
  // directly and not wrapped by der().
  const std::vector<unsigned char> rsaEncryption{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  const std::vector<unsigned char> ecPublicKey{0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  if (ulongAttribute(session, key, CKA_KEY_TYPE) == CKK_RSA) {
    std::vector<unsigned char> rsaKey =
        der(0x30, joined({positiveInteger(bytesAttribute(session, key, CKA_MODULUS)),
                          positiveInteger(bytesAttribute(session, key, CKA_PUBLIC_EXPONENT))}));
    rsaKey.insert(rsaKey.begin(), 0x00);  // no unused bits
    return der(0x30, joined({der(0x30, joined({rsaEncryption, {0x05, 0x00}})), der(0x03, rsaKey)}));
  }
  std::vector<unsigned char> point = bytesAttribute(session, key, CKA_EC_POINT);  // an OCTET STRING
  // The OCTET STRING header has to go, since the BIT STRING holds the bare point. A 65-byte point
  // starts 04 41, a header of 2; a 133-byte one starts 04 81 85, a header of 2 + 1 = 3.
  size_t header = point.size() > 1 && (point[1] & 0x80) ? 2 + (point[1] & 0x7F) : 2;
  std::vector<unsigned char> bits{0x00};
  // The min keeps the start iterator inside the vector when the attribute is empty or shorter than
  // its header.
  bits.insert(bits.end(), point.begin() + std::min(header, point.size()), point.end());
  return der(0x30,
             joined({der(0x30, joined({ecPublicKey, bytesAttribute(session, key, CKA_EC_PARAMS)})), der(0x03, bits)}));
}

}  // namespace

std::string devicePublicKey(const CTokenRig& rig, size_t token, const std::string& id) {
  std::vector<unsigned char> info;
  {
    CModuleBracket module;
    EXPECT_EQ(module.rvInitialize(), CKR_OK);
    ManagedSession session;
    EXPECT_EQ(g_ptr->C_OpenSession(rig.slot(token), CKF_SERIAL_SESSION, nullptr, nullptr, &session.handle), CKR_OK);
    // The session was opened directly and not through the toolbox, so the holder is told by hand
    // that it has one to close. The inner block then ends session and module use before openssl
    // runs.
    session.closed = false;
    info = subjectPublicKeyInfo(session.handle, findOne(session.handle, CKO_PUBLIC_KEY, id));
  }
  writeFile("device-public.der", std::string(info.begin(), info.end()));
  return openssl("pkey -pubin -inform DER -in device-public.der").output;
}

::testing::AssertionResult opensslVerifies(const std::string& signaturePath, const std::string& dataPath, bool detached,
                                           bool binary, const std::string& caPath) {
  // The verified content goes to /dev/null, so it is not printed among the messages searched
  // below.
  std::string arguments = "cms -verify -inform DER -in '" + signaturePath + "' -CAfile '" + caPath + "' -out /dev/null";
  if (detached) arguments += " -content '" + dataPath + "'";
  if (binary) arguments += " -binary";
  testing_support::ToolRun run = openssl(arguments);
  if (run.status == 0 && run.output.find("Verification successful") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "openssl " << arguments << ": " << run.output;
}

}  // namespace toolbox_testing
