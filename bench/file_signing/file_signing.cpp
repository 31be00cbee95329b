// vexor_file_signing: large files signed and verified through the toolbox
// (CCryptoUtils::rvCMSSign and rvCMSVerify, as the Sign and Verify dialogs
// call them) beside `openssl cms -sign` and `-verify` on the same files, and
// the toolbox's load of the system CA bundle beside a plain BIO_new_file read.
//
// The toolbox signs with an RSA 2048 key on a simulated device (libvexor over
// the hidapi stand-in, the toolbox tests' rig) through OpenSSL's pkcs11
// engine; `openssl cms -sign` with a software RSA 2048 key certified by the
// same CA. Both sign detached with SHA-256, text files without -binary (line
// ends canonicalised, as the Sign dialog does for .txt), binary files with it.
// Both verify the toolbox's signature with the same CA file. Each figure is
// the median of --runs=N rounds (default 5); in each round the two take turns,
// the order swapped every round. `openssl` is timed from spawn to exit, so its
// figure includes its start (the fixed costs of both show in the 1 KiB row).
// Beside the wall-clock times, the CPU times (this process's for the toolbox,
// without the simulator's share, which is one signature; the child's user and
// system time for openssl), which a machine busy with other work changes
// less, and the toolbox's read() calls per MiB of the file (the thread's
// syscr in /proc/thread-self/io), which no machine speed changes.
//
// Options: --runs=N, --size_mib=N (default 64), --ca_bundle=PATH (default
// Debian's /etc/ssl/certs/ca-certificates.crt), --loads=N (CA bundle loads,
// default 21). Goals are reported, never asserted: a slow machine does not
// fail the run; an operation that fails does.
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptoutils/crypto_types.h"
#include "cryptoutils/cryptoutils.h"
#include "token_rig.h"
#include "toolbox_files.h"
#include "toolbox_log.h"

extern char** environ;

namespace {

using namespace toolbox_testing;
using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 1.5;
const char kDeviceKeyId[] = "bench signer";

struct TOptions {
  int runs = 5;
  int sizeMiB = 64;
  int loads = 21;
  std::string caBundle = "/etc/ssl/certs/ca-certificates.crt";
};

// Wall-clock and CPU time of one operation, in milliseconds.
struct TTime {
  double wall = 0;
  double cpu = 0;
};

// The medians of a list of times, each taken on its own.
TTime median(const std::vector<TTime>& times) {
  auto of = [&](double TTime::*member) {
    std::vector<double> values;
    for (const TTime& time : times) values.push_back(time.*member);
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  return {of(&TTime::wall), of(&TTime::cpu)};
}

double processCpuMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// `work` in this process; `work` returns the CPU time of what it started
// outside, if any.
TTime timeOf(const std::function<double()>& work) {
  const double cpu = processCpuMilliseconds();
  const auto start = Clock::now();
  const double outside = work();
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
          processCpuMilliseconds() - cpu + outside};
}

// read() calls of this thread so far.
long readCalls() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  throw std::runtime_error("no syscr in /proc/thread-self/io");
}

// `openssl <arguments>`, spawned without a shell, its output discarded; its
// CPU time (user and system) in milliseconds.
double runOpenssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"openssl"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (spawned != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& word : words) line += word + " ";
    throw std::runtime_error("failed: " + line);
  }
  auto milliseconds = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
  return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

// Lines of 20 to 119 letters with LF ends, `size` bytes.
void writeText(const std::string& path, size_t size) {
  std::string text;
  text.reserve(size);
  unsigned state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    const size_t length = 20 + (state >> 16) % 100;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (state >> (i % 16)) % 26));
    text.push_back('\n');
  }
  text.resize(size - 1);
  text.push_back('\n');
  writeFile(path, text);
}

void writeRandom(const std::string& path, size_t size) {
  std::string data(size, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(size));
  writeFile(path, data);
}

// The rig: a device key certified by a test CA and a software key certified
// by the same CA, the engine loaded.
class CSigners {
 public:
  CSigners() : toolbox(&log, rig.serial()) {
    std::string err, pem, csr;
    std::vector<unsigned char> id = bytes(kDeviceKeyId);
    if (toolbox.rvGenerateKeyPair(err, rig.slot(), rig.userPin(), "bench", kDeviceKeyId, 2048, true, false, pem) !=
            CKR_OK ||
        toolbox.rvGenerateCSRHSMWithExistingKey(rig.slot(), "CN=Device Signer,O=Calderix Bench", id.data(), id.size(),
                                                rig.userPin(), err, csr, KEY_USAGE_DIGITAL_SIGNATURE) != CKR_OK)
      throw std::runtime_error("device key: " + err);
    writeFile(rig.file("device.csr"), csr);
    ca.issue(rig.file("device.csr"), rig.file("device.pem"));
    if (toolbox.rvImportCert(err, rig.slot(), "bench", id.data(), id.size(), rig.file("device.pem")) != CKR_OK)
      throw std::runtime_error("certificate import: " + err);
    runOpenssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", rig.file("software.key"), "-out",
                rig.file("software.csr"), "-subj", "/CN=Software Signer/O=Calderix Bench"});
    ca.issue(rig.file("software.csr"), rig.file("software.pem"));
    if (toolbox.pLoadEngine(err, enginePath(), rig.modulePath()) == nullptr)
      throw std::runtime_error("the pkcs11 engine did not load");
  }

  void toolboxSign(const std::string& input, const std::string& output, bool binary) {
    std::string err;
    std::vector<unsigned char> id = bytes(kDeviceKeyId);
    if (toolbox.rvCMSSign(err, rig.userPin(), rig.slot(), id.data(), id.size(), input, output, binary, true, !binary) !=
        CKR_OK)
      throw std::runtime_error("toolbox sign " + input + ": " + err);
  }

  void toolboxVerify(const std::string& signature, const std::string& data, bool binary) {
    std::string err;
    std::vector<CCertificate> signers;
    if (toolbox.rvCMSVerify(err, ca.certificatePath(), signature, data, signers, binary, false) != CKR_OK)
      throw std::runtime_error("toolbox verify " + signature + ": " + err);
  }

  double opensslSign(const std::string& input, const std::string& output, bool binary) {
    std::vector<std::string> arguments{"cms",      "-sign",
                                       "-md",      "sha256",
                                       "-in",      input,
                                       "-signer",  rig.file("software.pem"),
                                       "-inkey",   rig.file("software.key"),
                                       "-outform", "DER",
                                       "-out",     output};
    if (binary) arguments.push_back("-binary");
    return runOpenssl(arguments);
  }

  double opensslVerify(const std::string& signature, const std::string& data, bool binary) {
    std::vector<std::string> arguments{"cms",     "-verify",  "-inform", "DER",     "-in",
                                       signature, "-content", data,      "-CAfile", ca.certificatePath(),
                                       "-out",    "/dev/null"};
    if (binary) arguments.push_back("-binary");
    return runOpenssl(arguments);
  }

  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox;
  CTestCa ca;
};

struct TCase {
  const char* name;
  std::string path;
  bool binary;
  double mib;
};

struct TFigures {
  std::vector<TTime> toolboxSign, opensslSign, toolboxVerify, opensslVerify;
  long signReads = 0, verifyReads = 0;  // of the toolbox's last round
};

TFigures measure(CSigners& signers, const TCase& c, int runs) {
  TFigures figures;
  const std::string toolboxSignature = c.path + ".toolbox.p7s";
  const std::string opensslSignature = c.path + ".openssl.p7s";
  for (int run = 0; run < runs; ++run) {
    auto toolboxSign = [&] {
      const long before = readCalls();
      figures.toolboxSign.push_back(timeOf([&] {
        signers.toolboxSign(c.path, toolboxSignature, c.binary);
        return 0.0;
      }));
      figures.signReads = readCalls() - before;
    };
    auto opensslSign = [&] {
      figures.opensslSign.push_back(timeOf([&] { return signers.opensslSign(c.path, opensslSignature, c.binary); }));
    };
    auto toolboxVerify = [&] {
      const long before = readCalls();
      figures.toolboxVerify.push_back(timeOf([&] {
        signers.toolboxVerify(toolboxSignature, c.path, c.binary);
        return 0.0;
      }));
      figures.verifyReads = readCalls() - before;
    };
    auto opensslVerify = [&] {
      figures.opensslVerify.push_back(
          timeOf([&] { return signers.opensslVerify(toolboxSignature, c.path, c.binary); }));
    };
    if (run % 2 == 0) {
      toolboxSign();
      opensslSign();
      toolboxVerify();
      opensslVerify();
    } else {
      opensslSign();
      toolboxSign();
      opensslVerify();
      toolboxVerify();
    }
  }
  return figures;
}

void printHeader(const char* reference) {
  std::printf("  %-30s %10s %10s %6s   %10s %10s %6s   %9s   %s\n", "", "toolbox ms", reference, "ratio", "CPU ms",
              "CPU ms", "ratio", "reads/MiB", "goal 1.5");
}

// A row of figures: the wall-clock ratio is the one held against the goal.
// Reads per MiB are left out (negative) for a file too small for them to mean
// anything.
void printRow(const std::string& what, TTime toolbox, TTime reference, double readsPerMiB, bool goal) {
  const double ratio = toolbox.wall / reference.wall;
  const std::string reads = readsPerMiB < 0 ? "-" : std::to_string(static_cast<long>(readsPerMiB + 0.5));
  std::printf("  %-30s %10.1f %10.1f %6.2f   %10.1f %10.1f %6.2f   %9s   %s\n", what.c_str(), toolbox.wall,
              reference.wall, ratio, toolbox.cpu, reference.cpu, toolbox.cpu / reference.cpu, reads.c_str(),
              goal ? (ratio <= kGoalRatio ? "met" : "NOT MET") : "-");
}

// The CA bundle into a store the way the toolbox's verification builds it,
// against the same certificates read through a plain BIO_new_file.
void measureCaBundle(const TOptions& options) {
  auto plainLoad = [&]() -> int {
    X509_STORE* store = X509_STORE_new();
    BIO* in = BIO_new_file(options.caBundle.c_str(), "r");
    STACK_OF(X509_INFO)* infos = in != nullptr ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    int added = 0;
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
      const X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    X509_STORE_free(store);
    return added;
  };
  const int certificates = plainLoad();
  if (certificates == 0) throw std::runtime_error("no certificate in " + options.caBundle);
  std::vector<TTime> toolbox, plain;
  long reads = 0;
  for (int run = 0; run < options.loads; ++run) {
    auto toolboxLoad = [&] {
      BIO* errors = BIO_new(BIO_s_mem());
      X509_STORE* store = nullptr;
      const long before = readCalls();
      toolbox.push_back(timeOf([&] {
        store = setup_verify(errors, options.caBundle.c_str(), nullptr, 0, 0);
        return 0.0;
      }));
      reads = readCalls() - before;
      BIO_free(errors);
      if (store == nullptr) throw std::runtime_error("setup_verify failed on " + options.caBundle);
      X509_STORE_free(store);
    };
    auto referenceLoad = [&] {
      plain.push_back(timeOf([&] {
        plainLoad();
        return 0.0;
      }));
    };
    if (run % 2 == 0) {
      toolboxLoad();
      referenceLoad();
    } else {
      referenceLoad();
      toolboxLoad();
    }
  }
  std::ifstream bundle(options.caBundle, std::ios::binary | std::ios::ate);
  const double mib = static_cast<double>(bundle.tellg()) / (1024 * 1024);
  std::printf("\nCA bundle %s (%d certificates), median of %d loads\n", options.caBundle.c_str(), certificates,
              options.loads);
  printHeader("plain ms");
  printRow("setup_verify / BIO_new_file", median(toolbox), median(plain), reads / mib, true);
}

int run(const TOptions& options) {
  CSigners signers;
  const size_t size = static_cast<size_t>(options.sizeMiB) * 1024 * 1024;
  const TCase cases[] = {
      {"text", signers.rig.file("large.txt"), false, static_cast<double>(options.sizeMiB)},
      {"binary", signers.rig.file("large.bin"), true, static_cast<double>(options.sizeMiB)},
  };
  writeText(cases[0].path, size);
  writeRandom(cases[1].path, size);
  // The fixed costs of either side: the device's share (token, certificate,
  // key, login, one signature) and openssl's start.
  const TCase small{"text", signers.rig.file("small.txt"), false, 1.0 / 1024};
  writeText(small.path, 1024);

  std::printf(
      "File signing, detached, SHA-256: the toolbox (device key, pkcs11 engine, %s) against openssl cms "
      "(software key), median of %d rounds\n",
      backendName().c_str(), options.runs);
  printHeader("openssl ms");
  std::fflush(stdout);
  for (const TCase& c : cases) {
    const TFigures figures = measure(signers, c, options.runs);
    const std::string size = std::to_string(options.sizeMiB) + " MiB " + c.name;
    printRow("sign, " + size, median(figures.toolboxSign), median(figures.opensslSign), figures.signReads / c.mib,
             true);
    printRow("verify, " + size, median(figures.toolboxVerify), median(figures.opensslVerify),
             figures.verifyReads / c.mib, true);
    std::fflush(stdout);
  }
  const TFigures fixed = measure(signers, small, options.runs);
  printRow("sign, 1 KiB text (fixed costs)", median(fixed.toolboxSign), median(fixed.opensslSign), -1, false);
  printRow("verify, 1 KiB text", median(fixed.toolboxVerify), median(fixed.opensslVerify), -1, false);
  std::fflush(stdout);
  measureCaBundle(options);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&](const char* name) -> const char* {
      const size_t length = std::strlen(name);
      return argument.compare(0, length, name) == 0 ? argv[i] + length : nullptr;
    };
    if (const char* v = value("--runs="))
      options.runs = std::max(1, std::atoi(v));
    else if (const char* v = value("--size_mib="))
      options.sizeMiB = std::max(1, std::atoi(v));
    else if (const char* v = value("--loads="))
      options.loads = std::max(1, std::atoi(v));
    else if (const char* v = value("--ca_bundle="))
      options.caBundle = v;
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  try {
    return run(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "vexor_file_signing: %s\n", failure.what());
    return 1;
  }
}
