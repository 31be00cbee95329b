/*
 * Runs openssl and pkcs11-tool as command lines to make keys, certificates and certificate
 * objects, and builds the texts the verify dialog is expected to show. Results pass between
 * functions as files: a public key read from the device goes into Issue, whose certificate goes
 * into PutCertificate and later supplies the dates for SignerBlock. Bare file names land in the
 * working directory, so it must stay the same for the whole test. A tool that fails marks the test
 * as failed, except in Pkcs11Tool, which leaves the status to its caller, and OpensslVerifies,
 * where failure is an answer.
 */
#include "signing_rig.h"

#include <gtest/gtest.h>

#include <wx/stdpaths.h>

#include <fstream>

namespace signing_testing {

namespace {

// Keeps a subject such as /CN=Device Signer/O=Calderix Tests one argument; the text itself must
// contain no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "notBefore=2026-12-18 00:18:50Z" as 2026-12-18T00:18:50.
std::string ValidityField(const std::string& certificatePath, const std::string& field) {
  std::string line = Trimmed(Openssl("x509 -noout -dateopt iso_8601 -" + field + " -in " + Quoted(certificatePath)));
  // Without an equals sign find gives npos, and adding 1 wraps to 0, so the whole line is kept.
  const std::string value = line.substr(line.find('=') + 1);
  // Ten characters of date, then eight of time from position 11, which skips the space and drops
  // the Z. A value shorter than 11 characters makes substr throw.
  std::string iso = value.substr(0, 10) + "T" + value.substr(11, 8);
  return iso;
}

}  // namespace

std::string Openssl(const std::string& arguments) {
  testing_support::ToolRun run = testing_support::runTool("openssl " + arguments);
  // EXPECT lets the test run on after a failure, so callers may get the output of a failed
  // command.
  EXPECT_EQ(run.status, 0) << "openssl " << arguments << "\n" << run.output;
  return run.output;
}

testing_support::ToolRun Pkcs11Tool(CK_SLOT_ID slot, const std::string& arguments) {
  return testing_support::runTool("pkcs11-tool --module " + Quoted(testing_support::modulePath()) + " --slot " +
                                  std::to_string(slot) + " --login --pin 123456 " + arguments);
}

// The name goes only into the subject. The files are ca.pem and ca.key whatever it is, so a second
// CA in the same directory replaces the first.
CTestCa::CTestCa(const std::string& name) : m_certificate("ca.pem"), m_key("ca.key") {
  Openssl("req -x509 -newkey rsa:2048 -nodes -keyout " + m_key + " -out " + m_certificate + " -days 30 -subj " +
          Quoted("/CN=" + name) + " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign");
}

void CTestCa::Issue(const std::string& publicKeyPath, const std::string& subject, const std::string& serialHex,
                    const std::string& path) const {
  // The request only carries the subject; the certified key is the given one.
  Openssl("req -new -newkey rsa:2048 -nodes -keyout request.key -out request.csr -subj " + Quoted(subject));
  // -force_pubkey puts the given key in place of the request's, so a device key can be certified
  // without signing a request.
  Openssl("x509 -req -in request.csr -CA " + m_certificate + " -CAkey " + m_key + " -set_serial 0x" + serialHex +
          " -days 30 -force_pubkey " + Quoted(publicKeyPath) + " -out " + Quoted(path));
}

void CTestCa::IssueSoftware(const std::string& name, const std::string& subject, const std::string& serialHex) const {
  Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + name + ".key");
  Openssl("pkey -in " + name + ".key -pubout -out " + name + ".pub");
  Issue(name + ".pub", subject, serialHex, name + ".pem");
}

std::string MakeDeviceKey(CK_SLOT_ID slot, const std::string& idHex, const std::string& label) {
  testing_support::ToolRun run =
      Pkcs11Tool(slot, "--keypairgen --key-type rsa:2048 --id " + idHex + " --label " + Quoted(label));
  EXPECT_EQ(run.status, 0) << run.output;
  // Slot and ID are both in the name, so the same ID on two devices gives device-0-01 and
  // device-1-01.
  const std::string der = "device-" + std::to_string(slot) + "-" + idHex + ".der";
  run = Pkcs11Tool(slot, "--read-object --type pubkey --id " + idHex + " --output-file " + der);
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string pem = "device-" + std::to_string(slot) + "-" + idHex + ".pub";
  Openssl("pkey -pubin -inform DER -in " + der + " -out " + pem);
  return pem;
}

void PutCertificate(CK_SLOT_ID slot, const std::string& idHex, const std::string& label,
                    const std::string& certificatePath) {
  const std::string der = certificatePath + ".der";
  Openssl("x509 -in " + Quoted(certificatePath) + " -outform DER -out " + Quoted(der));
  testing_support::ToolRun run =
      Pkcs11Tool(slot, "--write-object " + Quoted(der) + " --type cert --id " + idHex + " --label " + Quoted(label));
  EXPECT_EQ(run.status, 0) << run.output;
}

void SelfSignByDevice(const std::string& tokenSerial, const std::string& idHex, const std::string& subject,
                      const std::string& serialHex, const std::string& path) {
  // The engine of the build's resources directory, on the built module.
  std::ofstream("engine.cnf") << "openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n"
                              << "[pkcs11]\nengine_id = pkcs11\ndynamic_path = "
                              << wxStandardPaths::Get().GetResourcesDir().mb_str(wxConvLibc) << "/pkcs11.so\nMODULE_PATH = "
                              << testing_support::modulePath() << "\ninit = 0\n";
  std::string uri = "pkcs11:serial=" + tokenSerial + ";type=private;id=";
  // Each pair of digits becomes one escaped byte: 0203 gives %02%03.
  for (size_t i = 0; i + 1 < idHex.size(); i += 2) uri += "%" + idHex.substr(i, 2);
  // Openssl() puts the program name first, which leaves no room for the environment setting, hence
  // the direct call.
  testing_support::ToolRun run = testing_support::runTool(
      "OPENSSL_CONF=engine.cnf openssl req -new -x509 -engine pkcs11 -keyform engine -key " +
      Quoted(uri + ";pin-value=123456") + " -days 30 -set_serial 0x" + serialHex + " -subj " + Quoted(subject) +
      " -out " + Quoted(path));
  EXPECT_EQ(run.status, 0) << run.output;
}

bool OpensslVerifies(const std::string& signaturePath, const std::string& dataPath, bool bDetached, bool bBinary,
                     const std::string& caPath) {
  std::string command = "openssl cms -verify -inform DER -in " + Quoted(signaturePath) + " -CAfile " +
                        Quoted(caPath) + " -purpose any -out /dev/null";
  // For an attached signature dataPath is ignored and may be empty.
  if (bDetached) command += " -content " + Quoted(dataPath);
  // Without -binary OpenSSL converts line ends to CRLF before checking, so the mode must match the
  // one used for signing.
  if (bBinary) command += " -binary";
  testing_support::ToolRun run = testing_support::runTool(command);
  return run.status == 0;
}

std::string NotBefore(const std::string& certificatePath) { return ValidityField(certificatePath, "startdate"); }

std::string NotAfter(const std::string& certificatePath) { return ValidityField(certificatePath, "enddate"); }

std::string SignerBlock(const std::string& commonName, const std::string& mail, const std::string& issuerName,
                        const std::string& certificatePath, const std::string& serialHex) {
  std::string block = "Signer Common Name: " + commonName;
  // An empty mail leaves out the whole line.
  if (!mail.empty()) block += "\ne-mail: " + mail;
  block += "\nCertificate Issuer: " + issuerName;
  block += "\nValid Not After: " + NotAfter(certificatePath);
  block += "\nValid Not Before: " + NotBefore(certificatePath);
  // The serial is copied as given, so its digits and case must match what the dialog shows. The
  // closing line end lets blocks for several signers be joined directly.
  block += "\nSerial: " + serialHex + "\n";
  return block;
}

std::string VerifiedText(const std::string& blocks) {
  return "Successfully verified the signed file.\nThe file was signed by:\n\n" + blocks;
}

}  // namespace signing_testing
