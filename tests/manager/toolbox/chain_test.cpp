// The whole chain: keys on the device, requests signed by them, a CA's
// certificates imported, files signed as CMS through OpenSSL's pkcs11 engine
// and verified by OpenSSL and by the toolbox. What a person may look at stays
// in <build>/toolbox-artifacts/<backend>/.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "cryptoutils/cryptoutils.h"
#include "cryptoutils/file_bio.h"
#include "device_objects.h"
#include "openssl_checks.h"
#include "token_rig.h"
#include "toolbox_files.h"
#include "toolbox_log.h"
#include "vexor/module_loader.h"

namespace {

using namespace toolbox_testing;

struct TDeviceKey {
  const char* name;  // of the artifacts
  int family;        // -1: RSA 2048
  CK_ULONG bits;
  const char* id;  // printable, with bytes that percent-encoding must carry
};

const TDeviceKey kRsa{"rsa", -1, 2048, "rsa key/1"};
const TDeviceKey kP256{"p256", EC_SEC_R1, 256, "p-256~key"};
const TDeviceKey kP521{"p521", EC_SEC_R1, 521, "p521"};
const TDeviceKey kSecp224k1{"secp224k1", EC_SEC_K1, 224, "secp224k1"};
const TDeviceKey kBrainpool512{"brainpoolP512r1", EC_BRAINPOOL_R1, 512, "bp512"};

// A rig with a test CA that certifies device keys.
class CChain {
 public:
  explicit CChain(size_t tokens = 1) : rig(tokens), toolbox(&log, rig.serial()) {
    for (size_t token = 1; token < tokens; ++token)
      others.push_back(std::make_unique<CCryptoUtils>(&log, rig.serial(token)));
  }

  // The toolbox of a token: each is made for its token's serial number.
  CCryptoUtils& of(size_t token) { return token == 0 ? toolbox : *others.at(token - 1); }

  void generate(const TDeviceKey& key, size_t token = 0) {
    std::string err, pem;
    CK_RV rv =
        key.family < 0
            ? of(token).rvGenerateKeyPair(err, rig.slot(token), rig.userPin(), key.name, key.id, 2048, true, false, pem)
            : of(token).rvGenerateECKeyPair(err, rig.slot(token), rig.userPin(), key.name, key.id,
                                            static_cast<EECCurve>(key.family), key.bits, true, true, false, pem);
    ASSERT_EQ(rv, CKR_OK) << err;
  }

  // The device's request for the key; returns its file.
  std::string request(const TDeviceKey& key, TKeyExtensions usage, const std::string& commonName, size_t token = 0) {
    std::vector<unsigned char> id = bytes(key.id);
    std::string err, csr;
    EXPECT_EQ(of(token).rvGenerateCSRHSMWithExistingKey(rig.slot(token), "CN=" + commonName + ",O=Calderix Tests,C=US",
                                                        id.data(), id.size(), rig.userPin(), err, csr, usage),
              CKR_OK)
        << err;
    std::string path =
        rig.file(std::string(key.name) + "-" + std::to_string(token) + "-usage" + std::to_string(usage) + ".csr");
    writeFile(path, csr);
    return path;
  }

  // Key, request, certificate from the CA, certificate on the device.
  std::string enrol(const TDeviceKey& key, const std::string& commonName, size_t token = 0) {
    generate(key, token);
    std::string csr = request(key, KEY_USAGE_DIGITAL_SIGNATURE, commonName, token);
    std::string certificate = rig.file(std::string(key.name) + "-" + std::to_string(token) + ".pem");
    ca.issue(csr, certificate);
    importCertificate(key.id, certificate, token);
    return certificate;
  }

  void importCertificate(const std::string& id, const std::string& path, size_t token = 0) {
    std::vector<unsigned char> idBytes = bytes(id);
    std::string err;
    ASSERT_EQ(of(token).rvImportCert(err, rig.slot(token), "certificate", idBytes.data(), idBytes.size(), path), CKR_OK)
        << err;
  }

  CK_RV sign(const std::string& id, const std::string& input, const std::string& output, bool binary, bool detached,
             std::string& err, size_t token = 0) {
    std::vector<unsigned char> idBytes = bytes(id);
    return of(token).rvCMSSign(err, rig.userPin(), rig.slot(token), idBytes.data(), idBytes.size(), input, output,
                               binary, detached, !binary);
  }

  void loadEngine(size_t token = 0) {
    ASSERT_NE(of(token).pLoadEngine(engineErr, enginePath(), rig.modulePath()), nullptr);
  }

  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox;
  std::vector<std::unique_ptr<CCryptoUtils>> others;  // of the tokens after the first
  CTestCa ca;
  std::string engineErr;
};

std::string randomBinary() {
  std::vector<unsigned char> data(3000);
  RAND_bytes(data.data(), static_cast<int>(data.size()));
  std::string text(data.begin(), data.end());
  return text + std::string("\r\n\n\0\r", 5);
}

const char kText[] = "A text file\nwith LF line ends\n\nsigned on the device.\n";

// read() calls of this thread so far: what the toolbox reads on the test's
// thread, counted the same on any machine.
long readCalls() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  ADD_FAILURE() << "no syscr in /proc/thread-self/io";
  return 0;
}

TEST(Chain, DeviceRequestsCarryTheDeviceKeyAndTheUsage) {
  CChain chain;
  for (const TDeviceKey& key : {kRsa, kP256, kP521, kSecp224k1, kBrainpool512}) {
    SCOPED_TRACE(key.name);
    chain.generate(key);
    std::string devicePublic = devicePublicKey(chain.rig, 0, key.id);
    for (TKeyExtensions usage : {0, 7}) {
      std::string csr = chain.request(key, usage, std::string("Device ") + key.name);
      EXPECT_TRUE(requestVerifies(csr));
      EXPECT_EQ(requestPublicKey(csr), devicePublic);
      std::string text = requestText(csr);
      EXPECT_NE(text.find("CN = Device " + std::string(key.name)), std::string::npos) << text;
      if (usage == 0) {
        EXPECT_EQ(text.find("Key Usage"), std::string::npos) << text;
      } else {
        EXPECT_NE(text.find("Digital Signature, Non Repudiation, Certificate Sign"), std::string::npos) << text;
      }
      keepArtifact(csr, std::string(key.name) + "-usage" + std::to_string(usage) + ".csr");
    }
  }
}

TEST(Chain, SignaturesVerifyWithOpenSslAndTheToolbox) {
  CChain chain;
  chain.enrol(kRsa, "RSA signer");
  chain.enrol(kP256, "P-256 signer");
  writeFile("data.bin", randomBinary());
  writeFile("data.txt", kText);
  chain.loadEngine();
  keepArtifact(chain.ca.certificatePath(), "ca.pem");
  keepArtifact(chain.rig.file("data.bin"), "data.bin");
  keepArtifact(chain.rig.file("data.txt"), "data.txt");
  for (const TDeviceKey& key : {kRsa, kP256}) {
    for (bool binary : {true, false}) {
      for (bool detached : {false, true}) {
        std::string input = chain.rig.file(binary ? "data.bin" : "data.txt");
        std::string name = std::string(key.name) + (binary ? "-binary" : "-text") + (detached ? ".p7s" : ".p7m");
        SCOPED_TRACE(name);
        std::string output = chain.rig.file(name), err;
        ASSERT_EQ(chain.sign(key.id, input, output, binary, detached, err), CKR_OK) << err;
        EXPECT_TRUE(opensslVerifies(output, input, detached, binary, chain.ca.certificatePath()));
        std::vector<CCertificate> signers;
        err.clear();
        EXPECT_EQ(chain.toolbox.rvCMSVerify(err, chain.ca.certificatePath(), output, input, signers, binary, false),
                  CKR_OK)
            << err;
        EXPECT_EQ(err, "");
        ASSERT_EQ(signers.size(), 1u);
        EXPECT_EQ(signers[0].subject.commonName, key.family < 0 ? "RSA signer" : "P-256 signer");
        EXPECT_EQ(signers[0].subject.organizationName, "Calderix Tests");
        EXPECT_EQ(signers[0].subject.countryName, "US");
        EXPECT_EQ(signers[0].issuer.commonName, "Toolbox Test CA");
        EXPECT_FALSE(signers[0].serial.empty());
        EXPECT_LT(signers[0].notBefore.tm_year, signers[0].notAfter.tm_year + 1);
        keepArtifact(output, name);
      }
    }
  }
  // A signature read as S/MIME after the DER read has failed (and consumed the file's start).
  ASSERT_EQ(openssl("cms -cmsout -inform DER -in rsa-text.p7m -outform SMIME -out rsa-text.smime").status, 0);
  std::vector<CCertificate> signers;
  std::string err;
  EXPECT_EQ(chain.toolbox.rvCMSVerify(err, chain.ca.certificatePath(), chain.rig.file("rsa-text.smime"), "", signers,
                                      false, false),
            CKR_OK)
      << err;
  EXPECT_EQ(signers.size(), 1u);
}

TEST(Chain, OtherDataIsAnInvalidSignatureWithItsSignersListed) {
  CChain chain;
  chain.enrol(kP256, "P-256 signer");
  writeFile("data.bin", randomBinary());
  writeFile("other.bin", randomBinary());
  chain.loadEngine();
  std::string err;
  ASSERT_EQ(chain.sign(kP256.id, chain.rig.file("data.bin"), chain.rig.file("data.p7s"), true, true, err), CKR_OK);
  chain.log.clear();
  std::vector<CCertificate> signers;
  EXPECT_EQ(chain.toolbox.rvCMSVerify(err, chain.ca.certificatePath(), chain.rig.file("data.p7s"),
                                      chain.rig.file("other.bin"), signers, true, false),
            CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "Invalid signature.");
  ASSERT_EQ(signers.size(), 1u);
  EXPECT_EQ(signers[0].subject.commonName, "P-256 signer");
  bool signerLogged = false, mismatchLogged = false;
  for (const auto& line : chain.log.records()) {
    signerLogged = signerLogged || line == std::make_pair(30, std::string("Signer:P-256 signer"));
    mismatchLogged =
        mismatchLogged || (line.first == 30 && line.second.find("content verify error") != std::string::npos);
  }
  EXPECT_TRUE(signerLogged);
  EXPECT_TRUE(mismatchLogged) << [&] {
    std::string all;
    for (const auto& line : chain.log.records()) all += line.second + "\n";
    return all;
  }();

  // The files a verification needs.
  const struct {
    std::string ca, signature, data, error;
  } missing[] = {
      {"missing-ca.pem", "data.p7s", "data.bin", "Failed to load CA certificates."},
      {chain.ca.certificatePath(), "missing.p7s", "data.bin", "Failed to open signature file."},
      {chain.ca.certificatePath(), "data.bin", "data.bin", "Invalid signature file."},
      {chain.ca.certificatePath(), "data.p7s", "missing.bin",
       "Detached signature found but could not open detached file data."},
  };
  for (const auto& m : missing) {
    err.clear();
    EXPECT_EQ(chain.toolbox.rvCMSVerify(err, m.ca, m.signature, m.data, signers, true, false), CKR_FUNCTION_FAILED);
    EXPECT_EQ(err, m.error);
  }
}

TEST(Chain, AnImportedKeyAndItsSelfSignedCertificate) {
  CChain chain;
  ASSERT_EQ(openssl("req -x509 -newkey rsa:2048 -keyout own.key -passout pass:pw -out own.pem -days 2 "
                    "-subj '/CN=Own Signer/L=Sydney'")
                .status,
            0);
  std::string err;
  ASSERT_EQ(chain.toolbox.rvImportPrivateKey(err, "pw", chain.rig.userPin(), chain.rig.slot(), "own", "own",
                                             chain.rig.file("own.key")),
            CKR_OK)
      << err;
  chain.importCertificate("own", chain.rig.file("own.pem"));
  writeFile("data.txt", kText);
  chain.loadEngine();
  ASSERT_EQ(chain.sign("own", chain.rig.file("data.txt"), chain.rig.file("own.p7m"), false, false, err), CKR_OK) << err;
  // The imported key signs what its certificate verifies.
  EXPECT_TRUE(opensslVerifies(chain.rig.file("own.p7m"), "", false, false, chain.rig.file("own.pem")));

  // Against another CA the self-signed signer passes only when allowed.
  std::vector<CCertificate> signers;
  err.clear();
  EXPECT_EQ(
      chain.toolbox.rvCMSVerify(err, chain.ca.certificatePath(), chain.rig.file("own.p7m"), "", signers, false, false),
      CKR_FUNCTION_FAILED);
  EXPECT_EQ(err,
            "\nCertificate verification failed: \nSubject: Own Signer\nIssuer: Own Signer\nSelf signed certificate.");
  ASSERT_EQ(signers.size(), 1u);
  EXPECT_EQ(signers[0].subject.localityName, "Sydney");
  err.clear();
  chain.log.clear();
  EXPECT_EQ(
      chain.toolbox.rvCMSVerify(err, chain.ca.certificatePath(), chain.rig.file("own.p7m"), "", signers, false, true),
      CKR_OK)
      << err;
  EXPECT_EQ(err, "");
  std::vector<TLogRecord> expected{{30, "Certificate verification failed."},
                                   {30, "Subject: Own Signer\nIssuer: Own Signer"},
                                   {30, "Self signed certificate."},
                                   {30, "Signer:Own Signer"}};
  EXPECT_EQ(chain.log.records(), expected);
}

TEST(Chain, WithTwoDevicesHoldingOneIdTheChosenSlotSigns) {
  CChain chain(2);
  chain.enrol(kP256, "First device", 0);
  chain.enrol(kP256, "Second device", 1);
  writeFile("data.txt", kText);
  for (size_t token : {1u, 0u}) {
    // Each device's toolbox with its engine, released before the next.
    chain.loadEngine(token);
    std::string err, output = chain.rig.file("by-" + std::to_string(token) + ".p7m");
    ASSERT_EQ(chain.sign(kP256.id, chain.rig.file("data.txt"), output, false, false, err, token), CKR_OK) << err;
    chain.of(token).vFreeEngine();
    std::vector<CCertificate> signers;
    ASSERT_EQ(chain.toolbox.rvCMSVerify(err, chain.ca.certificatePath(), output, "", signers, false, false), CKR_OK)
        << err;
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(signers[0].subject.commonName, token == 0 ? "First device" : "Second device");
  }
}

TEST(Chain, TheEngineGivesTheModuleBackWithTheToolbox) {
  CTokenRig rig;
  CTestCa ca;
  writeFile("data.txt", kText);
  CToolboxLog log;
  {
    CCryptoUtils toolbox(&log, rig.serial());
    std::string err, pem;
    ASSERT_EQ(
        toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "k", "k", EC_SEC_R1, 256, true, true, false, pem),
        CKR_OK);
    std::vector<unsigned char> id = bytes("k");
    std::string csr;
    ASSERT_EQ(
        toolbox.rvGenerateCSRHSMWithExistingKey(rig.slot(), "CN=k", id.data(), id.size(), rig.userPin(), err, csr, 0),
        CKR_OK);
    writeFile("k.csr", csr);
    ca.issue(rig.file("k.csr"), rig.file("k.pem"));
    ASSERT_EQ(toolbox.rvImportCert(err, rig.slot(), "k", id.data(), id.size(), rig.file("k.pem")), CKR_OK);

    // Without an engine nothing is signed.
    EXPECT_EQ(toolbox.rvCMSSign(err, rig.userPin(), rig.slot(), id.data(), id.size(), rig.file("data.txt"),
                                rig.file("out.p7m"), false, false, true),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(err, "Failed to load crypto engine.");
    EXPECT_EQ(log.records().back(), std::make_pair(40, std::string("Engine not loaded.")));
    EXPECT_EQ(toolbox.pLoadEngine(err, rig.file("no-such-engine.so"), rig.modulePath()), nullptr);
    EXPECT_EQ(log.records().back(), std::make_pair(40, std::string("Failed to load pkcs11 engine.")));

    // Loaded twice: one engine, which signs.
    ASSERT_NE(toolbox.pLoadEngine(err, enginePath(), rig.modulePath()), nullptr);
    ASSERT_NE(toolbox.pLoadEngine(err, enginePath(), rig.modulePath()), nullptr);
    err.clear();
    ASSERT_EQ(toolbox.rvCMSSign(err, rig.userPin(), rig.slot(), id.data(), id.size(), rig.file("data.txt"),
                                rig.file("out.p7m"), false, false, true),
              CKR_OK)
        << err;
    // The engine holds the module now: a bracket would not initialise it.
    EXPECT_EQ(g_ptr->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    // A second signature reads the token's serial number without finalising.
    ASSERT_EQ(toolbox.rvCMSSign(err, rig.userPin(), rig.slot(), id.data(), id.size(), rig.file("data.txt"),
                                rig.file("out2.p7m"), false, false, true),
              CKR_OK)
        << err;
    EXPECT_TRUE(opensslVerifies(rig.file("out2.p7m"), "", false, false, ca.certificatePath()));
  }
  EXPECT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  g_ptr->C_Finalize(nullptr);
}

TEST(Chain, AFailedSignatureLeavesTheOutputAsItWas) {
  CChain chain;
  chain.enrol(kP256, "P-256 signer");
  writeFile("data.txt", kText);
  writeFile("old.p7m", "an earlier signature");
  chain.loadEngine();
  std::string err;
  // The output must not be the input, under any name.
  ASSERT_EQ(link(chain.rig.file("data.txt").c_str(), chain.rig.file("hard-link.txt").c_str()), 0);
  for (const char* output : {"data.txt", "hard-link.txt"}) {
    err.clear();
    EXPECT_EQ(chain.sign(kP256.id, chain.rig.file("data.txt"), chain.rig.file(output), false, false, err),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(err, "Output file must differ from input file.");
    EXPECT_EQ(readFile("data.txt"), kText);
  }

  // A key the device does not let sign fails after the output was opened.
  {
    CSessionScope scope(chain.rig, chain.toolbox);
    CK_OBJECT_HANDLE key = findOne(scope.handle(), CKO_PRIVATE_KEY, kP256.id);
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE notForSigning{CKA_SIGN, &no, sizeof no};
    ASSERT_EQ(g_ptr->C_SetAttributeValue(scope.handle(), key, &notForSigning, 1), CKR_OK);
  }
  err.clear();
  EXPECT_EQ(chain.sign(kP256.id, chain.rig.file("data.txt"), chain.rig.file("old.p7m"), false, false, err),
            CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "Failed to sign file.");
  EXPECT_EQ(readFile("old.p7m"), "an earlier signature");
  bool finalizeLogged = false;
  for (const auto& line : chain.log.records())
    finalizeLogged = finalizeLogged || line == std::make_pair(40, std::string("Failed to finalize CMS."));
  EXPECT_TRUE(finalizeLogged);
  // Nothing left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(chain.rig.dir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  // An ID without a certificate.
  err.clear();
  EXPECT_EQ(chain.sign("nothing here", chain.rig.file("data.txt"), chain.rig.file("old.p7m"), false, false, err),
            CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "Failed to load certificate from device.");
  EXPECT_EQ(readFile("old.p7m"), "an earlier signature");
}

// OpenSSL's line reader (PEM, text-mode CMS, S/MIME) asks the BIO below it
// for one byte at a time: a file must reach it through a buffer, or each
// byte costs a read() (a 7.5 MB text file took 13-29 s to sign). Counted as
// the reads of signing or verifying a 4 MiB text file beyond those of a
// one-line file: a buffer of some KiB reads a few dozen times per MiB, byte
// by byte it is a million.
TEST(Chain, TextFilesAreReadInBlocksNotByteByByte) {
  CChain chain;
  chain.enrol(kP256, "P-256 signer");
  chain.loadEngine();
  constexpr long kMiB = 4;
  constexpr long kMostReadsPerMiB = 256;  // reads of 4 KiB on average
  std::string large;
  for (int i = 0; large.size() < kMiB * 1024 * 1024; ++i)
    large += "line " + std::to_string(i) + " of a text file signed in text mode, with LF ends\n";
  large.resize(kMiB * 1024 * 1024 - 1);
  large += "\n";
  writeFile("large.txt", large);
  writeFile("small.txt", kText);
  // A signature as S/MIME multipart/signed (the data in the message), by a
  // software signer of the same CA.
  ASSERT_EQ(openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout soft.key -out soft.csr "
                    "-subj /CN=Software")
                .status,
            0);
  chain.ca.issue(chain.rig.file("soft.csr"), chain.rig.file("soft.pem"));
  for (const char* name : {"small.txt", "large.txt"})
    ASSERT_EQ(openssl(std::string("cms -sign -in ") + name + " -signer soft.pem -inkey soft.key -outform SMIME -out " +
                      name + ".smime")
                  .status,
              0);

  const std::string ca = chain.ca.certificatePath();
  std::vector<CCertificate> signers;
  std::string err;
  const struct {
    const char* what;
    std::function<CK_RV(const std::string&)> run;  // on "small.txt" or "large.txt"
  } rows[] = {
      {"text signature, detached",
       [&](const std::string& name) {
         return chain.sign(kP256.id, chain.rig.file(name), chain.rig.file(name + ".p7s"), false, true, err);
       }},
      {"text signature, attached",
       [&](const std::string& name) {
         return chain.sign(kP256.id, chain.rig.file(name), chain.rig.file(name + ".p7m"), false, false, err);
       }},
      {"text verification, detached",
       [&](const std::string& name) {
         return chain.toolbox.rvCMSVerify(err, ca, chain.rig.file(name + ".p7s"), chain.rig.file(name), signers, false,
                                          false);
       }},
      {"text verification, attached",
       [&](const std::string& name) {
         return chain.toolbox.rvCMSVerify(err, ca, chain.rig.file(name + ".p7m"), "", signers, false, false);
       }},
      {"S/MIME multipart/signed verification",
       [&](const std::string& name) {
         return chain.toolbox.rvCMSVerify(err, ca, chain.rig.file(name + ".smime"), "", signers, false, false);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto reads = [&](const std::string& name) {
      err.clear();
      const long before = readCalls();
      EXPECT_EQ(row.run(name), CKR_OK) << err;
      return readCalls() - before;
    };
    reads("small.txt");  // the device's first use in the row
    const long small = reads("small.txt");
    const long large = reads("large.txt");
    EXPECT_LT((large - small) / kMiB, kMostReadsPerMiB) << large << " reads for 4 MiB, " << small << " for one line";
  }
  EXPECT_TRUE(opensslVerifies(chain.rig.file("large.txt.p7s"), chain.rig.file("large.txt"), true, false, ca));
  EXPECT_TRUE(opensslVerifies(chain.rig.file("large.txt.p7m"), "", false, false, ca));
}

// Every file the toolbox reads goes through the checks for a regular file of
// its kind's size: a named pipe never blocks the open, a directory never
// reaches mbed TLS's file reader (which would ask for 2^63 bytes), and a file
// too large is refused. A file whose reading fails (/proc/self/mem: a
// regular file whose first page is never mapped) is not taken for an empty
// one, although OpenSSL's readers take a failed read for the end of a file.
// Each gives the operation's own text and a log line that names the file and
// the problem.
TEST(Chain, FilesThatAreNoRegularFilesOrTooLargeAreRefused) {
  CChain chain;
  chain.enrol(kP256, "P-256 signer");
  chain.loadEngine();
  writeFile("data.txt", kText);
  std::string err;
  ASSERT_EQ(chain.sign(kP256.id, chain.rig.file("data.txt"), chain.rig.file("data.p7s"), true, true, err), CKR_OK)
      << err;
  ASSERT_EQ(mkfifo(chain.rig.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(chain.rig.file("folder"));
  const auto sized = [&](const std::string& name, uintmax_t size) {
    writeFile(name, "");
    std::filesystem::resize_file(chain.rig.file(name), size);
    return name;
  };
  const std::string ca = chain.ca.certificatePath();
  std::vector<CCertificate> signers;
  std::vector<unsigned char> id = bytes("hostile");

  struct TRead {
    const char* what;
    std::string tooLarge;  // a file one byte over the kind's limit
    std::function<CK_RV(const std::string&)> read;
    const char* text;  // the error text the operation gives
  };
  const TRead reads[] = {
      {"certificate", sized("large.pem", (1 << 20) + 1),
       [&](const std::string& path) {
         return chain.toolbox.rvImportCert(err, chain.rig.slot(), "hostile", id.data(), id.size(), path);
       },
       "Failed to read PEM file."},
      {"key", sized("large.key", (1 << 20) + 1),
       [&](const std::string& path) {
         return chain.toolbox.rvImportPrivateKey(err, "", chain.rig.userPin(), chain.rig.slot(), "hostile", "hostile",
                                                 path);
       },
       "Failed to read key from file."},
      {"input", sized("large.bin", (1ull << 30) + 1),
       [&](const std::string& path) { return chain.sign(kP256.id, path, chain.rig.file("out.p7s"), true, true, err); },
       "Failed to open input file."},
      {"CA bundle", sized("large-ca.pem", (8 << 20) + 1),
       [&](const std::string& path) {
         return chain.toolbox.rvCMSVerify(err, path, chain.rig.file("data.p7s"), chain.rig.file("data.txt"), signers,
                                          true, false);
       },
       "Failed to load CA certificates."},
      {"signature", sized("large.p7m", (1ull << 30) + 1),
       [&](const std::string& path) { return chain.toolbox.rvCMSVerify(err, ca, path, "", signers, true, false); },
       "Failed to open signature file."},
      {"data", sized("large.dat", (1ull << 30) + 1),
       [&](const std::string& path) {
         return chain.toolbox.rvCMSVerify(err, ca, chain.rig.file("data.p7s"), path, signers, true, false);
       },
       "Detached signature found but could not open detached file data."},
  };
  for (const TRead& read : reads) {
    const std::pair<std::string, std::string> cases[] = {
        {chain.rig.file("pipe"), ": it is a named pipe (FIFO), not a regular file"},
        {chain.rig.file("folder"), ": it is a directory, not a regular file"},
        {chain.rig.file(read.tooLarge), ": it is larger than "},
        {"/proc/self/mem", ": cannot be read: Input/output error"}};
    for (const auto& [path, problem] : cases) {
      SCOPED_TRACE(std::string(read.what) + " " + path);
      err.clear();
      chain.log.clear();
      EXPECT_EQ(read.read(path), CKR_FUNCTION_FAILED);
      EXPECT_EQ(err.substr(0, std::string(read.text).size()), read.text);
      bool named = false;
      for (const auto& record : chain.log.records())
        named = named || record.second.find(path + problem) != std::string::npos;
      EXPECT_TRUE(named) << "no log line names the file and the problem";
    }
  }
}

// The size limit holds for what is read, not only for the size at the
// opening: a file that grows past it while OpenSSL reads it fails the read
// that goes past it, with a problem that names the file.
TEST(Chain, AFileThatGrowsPastItsLimitFailsTheRead) {
  testing_support::ScopedWorkDir dir;
  const std::string path = dir.file("growing.pem");
  writeFile(path, "0123456789\n");
  std::string problem;
  BIO* bio = pOpenFileBio(path, 16, problem);
  ASSERT_NE(bio, nullptr) << problem;
  char line[64];
  EXPECT_EQ(BIO_gets(bio, line, sizeof line), 11);
  EXPECT_EQ(fileBioProblem(bio), "");
  std::ofstream(path, std::ios::app) << "0123456789\n";
  EXPECT_LT(BIO_gets(bio, line, sizeof line), 0);
  EXPECT_EQ(fileBioProblem(bio), path + ": it is larger than 16 bytes");
  // Read from the start again, it still fails at the limit.
  EXPECT_EQ(BIO_reset(bio), 0);
  EXPECT_EQ(fileBioProblem(bio), "");
  EXPECT_EQ(BIO_gets(bio, line, sizeof line), -1);
  EXPECT_EQ(fileBioProblem(bio), path + ": it is larger than 16 bytes");
  BIO_free_all(bio);
}

// load_certs reads a PEM file through the same reader: every certificate of
// it, and nothing from a file whose reading fails.
TEST(Chain, LoadCertsTakesEveryCertificateOfAReadableFile) {
  testing_support::ScopedWorkDir dir;
  CTestCa first;
  std::string chainPem = readFile(first.certificatePath());
  ASSERT_EQ(openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key -out other.pem "
                    "-subj /CN=Other -days 2")
                .status,
            0);
  chainPem += readFile(dir.file("other.pem"));
  writeFile(dir.file("two.pem"), chainPem);
  const struct {
    std::string path;
    int certificates;  // -1: refused
  } files[] = {{dir.file("two.pem"), 2}, {"/proc/self/mem", -1}, {dir.file("missing.pem"), -1}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    BIO* errors = BIO_new(BIO_s_mem());
    STACK_OF(X509)* certificates = nullptr;
    const bool loaded = load_certs(errors, file.path.c_str(), &certificates);
    EXPECT_EQ(loaded, file.certificates >= 0);
    if (loaded) {
      EXPECT_EQ(sk_X509_num(certificates), file.certificates);
    }
    char* text = nullptr;
    const long length = BIO_get_mem_data(errors, &text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), loaded ? "" : "unable to load " + file.path + "\n");
    sk_X509_pop_free(certificates, X509_free);
    BIO_free(errors);
  }
}

}  // namespace
