// Another PKCS#11 application on the same devices as the test: it loads the
// module (argv[1]) as applications do and carries out the commands it reads,
// one per line, answering each with one line. Several commands may share a
// line, separated by ';'.
//
//   init [os]             C_Initialize, with CKF_OS_LOCKING_OK when "os"
//   open <slot>           a read-write session, which becomes the current one
//   login <pin>           C_Login as the user in the current session
//   logout                C_Logout in the current session
//   state                 C_GetSessionInfo of the current session
//   closeall <slot>       C_CloseAllSessions
//   finalize              C_Finalize
//   work <count> <tag>    count rounds in the current session: a data object
//                         labelled with the tag and the round is made, its
//                         label read back and the object destroyed; a digest
//                         is signed with a key pair of this program's own
//                         (made first) and the signature checked here
//   keypairs <count>      count RSA-2048 key pairs generated in the current
//                         session
//   aes                   an AES-128 session key of this program's own
//   crypt <enc|dec> <hex> the bytes encrypted or decrypted with it (ECB)
//   random <count>        count draws of 32 random bytes in the current session
//   randhex <count>       one draw of count random bytes, answered with them
//   thread <call> <slot>  a thread that makes one call: "tokenconfig"
//                         (u32GetTokenConfig) or "tokeninfo" (C_GetTokenInfo)
//   exit                  return from main, without C_Finalize
//
// Answers: "ready" at the start; "rv <hex>" for a call; "session <handle>";
// "state <hex rv> <state>"; "done <rounds> <wrong labels> <bad signatures>
// <failed calls> <first failure>"; "started"; "bytes <hex rv> <hex bytes>".
//
// With a second argument the program runs in that folder (whose
// vexorconfig.json the module then reads).
#include <dlfcn.h>
#include <unistd.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vexor_vendor.h"

namespace {

CK_FUNCTION_LIST* g_p11 = nullptr;
void* g_module = nullptr;
CK_SESSION_HANDLE g_session = CK_INVALID_HANDLE;
CK_OBJECT_HANDLE g_aesKey = CK_INVALID_HANDLE;

std::string hex(CK_RV rv) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", rv);
  return text;
}

void say(const std::string& line) { std::cout << line << std::endl; }

// The uncompressed point of the public key's CKA_EC_POINT (a DER octet
// string around it).
std::vector<unsigned char> ecPoint(CK_OBJECT_HANDLE publicKey) {
  unsigned char value[128];
  CK_ATTRIBUTE point = {CKA_EC_POINT, value, sizeof value};
  if (g_p11->C_GetAttributeValue(g_session, publicKey, &point, 1) != CKR_OK || point.ulValueLen < 67) return {};
  return std::vector<unsigned char>(value + point.ulValueLen - 65, value + point.ulValueLen);
}

// Whether the raw (r || s) P-256 signature of the digest verifies under the
// point.
bool bVerifies(const std::vector<unsigned char>& point, const unsigned char* digest, const unsigned char* signature,
               CK_ULONG length) {
  if (length != 64 || point.size() != 65) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(signature, 32, nullptr), BN_bin2bn(signature + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);

  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  bool ok = make != nullptr && EVP_PKEY_fromdata_init(make) == 1 &&
            EVP_PKEY_fromdata(make, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(make);
  if (ok) {
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(key, nullptr);
    ok = check != nullptr && EVP_PKEY_verify_init(check) == 1 &&
         EVP_PKEY_verify(check, der, static_cast<size_t>(derLength), digest, SHA256_DIGEST_LENGTH) == 1;
    EVP_PKEY_CTX_free(check);
  }
  EVP_PKEY_free(key);
  OPENSSL_free(der);
  return ok;
}

struct Tally {
  long rounds = 0, wrongLabels = 0, badSignatures = 0, failed = 0;
  std::string first = "-";
  void fail(const std::string& what) {
    ++failed;
    if (first == "-") first = what;
  }
};

std::string work(long count, const std::string& tag) {
  Tally tally;
  CK_BYTE id[] = {'p', 'e', 'e', 'r'};
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  CK_BYTE curve[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};  // prime256v1
  CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, sizeof no}, {CKA_EC_PARAMS, curve, sizeof curve},
                                   {CKA_VERIFY, &yes, sizeof yes}, {CKA_ID, id, sizeof id}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, sizeof no}, {CKA_SIGN, &yes, sizeof yes},
                                    {CKA_ID, id, sizeof id}};
  CK_MECHANISM generate = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey, privateKey;
  CK_RV rv = g_p11->C_GenerateKeyPair(g_session, &generate, publicTemplate, 4, privateTemplate, 3, &publicKey,
                                      &privateKey);
  if (rv != CKR_OK) return "done 0 0 0 1 keypair:" + hex(rv);
  const std::vector<unsigned char> point = ecPoint(publicKey);
  if (point.empty()) return "done 0 0 0 1 point";

  for (long round = 0; round < count; ++round) {
    const std::string label = tag + "-" + std::to_string(round);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                             {CKA_TOKEN, &no, sizeof no},
                             {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    CK_OBJECT_HANDLE made;
    rv = g_p11->C_CreateObject(g_session, object, 3, &made);
    if (rv != CKR_OK) {
      tally.fail("create:" + hex(rv));
      continue;
    }
    char read[64];
    CK_ATTRIBUTE asked = {CKA_LABEL, read, sizeof read};
    rv = g_p11->C_GetAttributeValue(g_session, made, &asked, 1);
    if (rv != CKR_OK) {
      tally.fail("label:" + hex(rv));
    } else if (std::string(read, asked.ulValueLen) != label) {
      ++tally.wrongLabels;
    }
    rv = g_p11->C_DestroyObject(g_session, made);
    if (rv != CKR_OK) tally.fail("destroy:" + hex(rv));

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(label.data()), label.size(), digest);
    CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
    unsigned char signature[128];
    CK_ULONG signatureLength = sizeof signature;
    rv = g_p11->C_SignInit(g_session, &ecdsa, privateKey);
    if (rv == CKR_OK) rv = g_p11->C_Sign(g_session, digest, sizeof digest, signature, &signatureLength);
    if (rv != CKR_OK) {
      tally.fail("sign:" + hex(rv));
    } else if (!bVerifies(point, digest, signature, signatureLength)) {
      ++tally.badSignatures;
    }
    ++tally.rounds;
  }
  g_p11->C_DestroyObject(g_session, publicKey);
  g_p11->C_DestroyObject(g_session, privateKey);
  std::ostringstream out;
  out << "done " << tally.rounds << ' ' << tally.wrongLabels << ' ' << tally.badSignatures << ' ' << tally.failed
      << ' ' << tally.first;
  return out.str();
}

std::string keyPairs(long count) {
  long failed = 0;
  CK_RV last = CKR_OK;
  for (long i = 0; i < count; ++i) {
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, sizeof no},
                                     {CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, sizeof no}};
    CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey, privateKey;
    const CK_RV rv = g_p11->C_GenerateKeyPair(g_session, &generate, publicTemplate, 3, privateTemplate, 1,
                                              &publicKey, &privateKey);
    if (rv != CKR_OK) {
      ++failed;
      last = rv;
      continue;
    }
    g_p11->C_DestroyObject(g_session, publicKey);
    g_p11->C_DestroyObject(g_session, privateKey);
  }
  return "done " + std::to_string(count - failed) + " 0 0 " + std::to_string(failed) + " " + hex(last);
}

std::string hexBytes(const std::vector<unsigned char>& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::vector<unsigned char> fromHex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string makeAesKey() {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_KEY_TYPE keyType = CKK_AES;
  CK_ULONG length = 16;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  CK_ATTRIBUTE key[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &keyType, sizeof keyType},
                        {CKA_VALUE_LEN, &length, sizeof length},  {CKA_TOKEN, &no, sizeof no},
                        {CKA_ENCRYPT, &yes, sizeof yes},          {CKA_DECRYPT, &yes, sizeof yes}};
  CK_MECHANISM generate = {CKM_AES_KEY_GEN, nullptr, 0};
  return "rv " + hex(g_p11->C_GenerateKey(g_session, &generate, key, 6, &g_aesKey));
}

std::string crypt(const std::string& direction, const std::string& input) {
  std::vector<unsigned char> in = fromHex(input), out(in.size() + 16);
  CK_ULONG length = out.size();
  CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
  CK_RV rv;
  if (direction == "enc") {
    rv = g_p11->C_EncryptInit(g_session, &ecb, g_aesKey);
    if (rv == CKR_OK) rv = g_p11->C_Encrypt(g_session, in.data(), in.size(), out.data(), &length);
  } else {
    rv = g_p11->C_DecryptInit(g_session, &ecb, g_aesKey);
    if (rv == CKR_OK) rv = g_p11->C_Decrypt(g_session, in.data(), in.size(), out.data(), &length);
  }
  out.resize(rv == CKR_OK ? length : 0);
  return "bytes " + hex(rv) + " " + hexBytes(out);
}

std::string drawRandom(long count) {
  long failed = 0;
  CK_RV last = CKR_OK;
  for (long i = 0; i < count; ++i) {
    unsigned char random[32];
    const CK_RV rv = g_p11->C_GenerateRandom(g_session, random, sizeof random);
    if (rv != CKR_OK) {
      ++failed;
      last = rv;
    }
  }
  return "done " + std::to_string(count - failed) + " 0 0 " + std::to_string(failed) + " " + hex(last);
}

std::string startThread(const std::string& call, CK_SLOT_ID slot) {
  if (call == "tokenconfig") {
    auto getConfig = reinterpret_cast<decltype(&u32GetTokenConfig)>(dlsym(g_module, "u32GetTokenConfig"));
    if (getConfig == nullptr) return "rv " + hex(CKR_FUNCTION_NOT_SUPPORTED);
    std::thread([getConfig, slot] {
      tVEXORConfig config{};
      config.version = 1;
      config.size = sizeof config;
      getConfig(slot, &config);
    }).detach();
  } else if (call == "tokeninfo") {
    std::thread([slot] {
      CK_TOKEN_INFO info;
      g_p11->C_GetTokenInfo(slot, &info);
    }).detach();
  } else {
    return "rv " + hex(CKR_ARGUMENTS_BAD);
  }
  return "started";
}

// One command; false for "exit".
bool run(const std::string& command) {
  std::istringstream words(command);
  std::string verb;
  words >> verb;
  if (verb.empty()) return true;
  if (verb == "exit") return false;
  if (verb == "init") {
    std::string locking;
    words >> locking;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    say("rv " + hex(g_p11->C_Initialize(locking == "os" ? &args : nullptr)));
  } else if (verb == "open") {
    CK_SLOT_ID slot = 0;
    words >> slot;
    const CK_RV rv = g_p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &g_session);
    say(rv == CKR_OK ? "session " + std::to_string(g_session) : "rv " + hex(rv));
  } else if (verb == "login") {
    std::string pin;
    words >> pin;
    say("rv " + hex(g_p11->C_Login(g_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size())));
  } else if (verb == "logout") {
    say("rv " + hex(g_p11->C_Logout(g_session)));
  } else if (verb == "state") {
    CK_SESSION_INFO info{};
    const CK_RV rv = g_p11->C_GetSessionInfo(g_session, &info);
    say("state " + hex(rv) + " " + std::to_string(info.state));
  } else if (verb == "closeall") {
    CK_SLOT_ID slot = 0;
    words >> slot;
    say("rv " + hex(g_p11->C_CloseAllSessions(slot)));
  } else if (verb == "finalize") {
    say("rv " + hex(g_p11->C_Finalize(nullptr)));
  } else if (verb == "work") {
    long count = 0;
    std::string tag;
    words >> count >> tag;
    say(work(count, tag));
  } else if (verb == "keypairs") {
    long count = 0;
    words >> count;
    say(keyPairs(count));
  } else if (verb == "aes") {
    say(makeAesKey());
  } else if (verb == "crypt") {
    std::string direction, input;
    words >> direction >> input;
    say(crypt(direction, input));
  } else if (verb == "random") {
    long count = 0;
    words >> count;
    say(drawRandom(count));
  } else if (verb == "randhex") {
    size_t count = 0;
    words >> count;
    std::vector<unsigned char> bytes(count);
    const CK_RV rv = g_p11->C_GenerateRandom(g_session, bytes.data(), bytes.size());
    if (rv != CKR_OK) bytes.clear();
    say("bytes " + hex(rv) + " " + hexBytes(bytes));
  } else if (verb == "thread") {
    std::string call;
    CK_SLOT_ID slot = 0;
    words >> call >> slot;
    say(startThread(call, slot));
  } else {
    say("unknown " + verb);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE [FOLDER] (commands on standard input)\n", argv[0]);
    return 2;
  }
  if (argc == 3 && chdir(argv[2]) != 0) {
    std::printf("failed chdir %s\n", argv[2]);
    return 2;
  }
  g_module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (g_module == nullptr) {
    std::printf("failed dlopen %s\n", dlerror());
    return 2;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(g_module, "C_GetFunctionList"));
  if (getList == nullptr || getList(&g_p11) != CKR_OK) {
    std::printf("failed C_GetFunctionList\n");
    return 2;
  }
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream commands(line);
    std::string command;
    while (std::getline(commands, command, ';'))
      if (!run(command)) return 0;
  }
  return 0;
}
