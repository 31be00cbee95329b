// The two references: SoftHSM2 loaded directly, and SoftHSM2 behind
// p11-kit's remoting (p11-kit-client.so to `p11-kit server` on a Unix socket).
#pragma once

#include <memory>

#include "p11kit_server.h"
#include "stack.h"
#include "stack_names.h"
#include "token_sets.h"

namespace bench {

class SoftHsmStack : public Stack {
 public:
  SoftHsmStack(const Pkcs11Module& softhsm, TokenSets& tokens) : softhsm_(softhsm), tokens_(tokens) {}

  const char* name() const override { return kSoftHsm; }
  CK_FUNCTION_LIST* functions() override { return softhsm_.functions(); }
  void reach(int devices) override { useTokens(tokens_.plain(devices)); }
  void release() override {}

 private:
  const Pkcs11Module& softhsm_;
  TokenSets& tokens_;
};

class P11KitStack : public Stack {
 public:
  // socketPath: where the server listens, the address the client was given.
  P11KitStack(const Pkcs11Module& client, std::string softhsmLibrary, TokenSets& tokens, std::string socketPath)
      : client_(client), softhsmLibrary_(std::move(softhsmLibrary)), tokens_(tokens), socketPath_(std::move(socketPath)) {}

  const char* name() const override { return kP11Kit; }
  CK_FUNCTION_LIST* functions() override { return client_.functions(); }
  void reach(int devices) override;
  void release() override { server_.reset(); }

 private:
  const Pkcs11Module& client_;
  std::string softhsmLibrary_;
  TokenSets& tokens_;
  std::string socketPath_;
  std::unique_ptr<P11KitServer> server_;
};

}  // namespace bench
