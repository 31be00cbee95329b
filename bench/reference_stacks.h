// The two references: SoftHSM2 loaded directly, and SoftHSM2 behind
// p11-kit's remoting (p11-kit-client.so to `p11-kit server` on a Unix socket).
#pragma once

#include <memory>

#include "p11kit_server.h"
#include "stack.h"
#include "token_sets.h"

namespace bench {

class SoftHsmStack : public Stack {
 public:
  SoftHsmStack(const Pkcs11Module& softhsm, TokenSets& tokens) : softhsm_(softhsm), tokens_(tokens) {}

  const std::string& name() const override { return name_; }
  CK_FUNCTION_LIST* functions() override { return softhsm_.functions(); }
  void reach(int devices) override;
  void release() override {}

 private:
  const std::string name_ = "softhsm";
  const Pkcs11Module& softhsm_;
  TokenSets& tokens_;
};

class P11KitStack : public Stack {
 public:
  // socketPath: where every server of this stack listens (one at a time).
  P11KitStack(const std::string& clientModule, std::string softhsmLibrary, TokenSets& tokens,
              std::string socketPath);

  const std::string& name() const override { return name_; }
  CK_FUNCTION_LIST* functions() override { return client_->functions(); }
  void reach(int devices) override;
  void release() override { server_.reset(); }

 private:
  const std::string name_ = "p11-kit";
  std::string softhsmLibrary_;
  TokenSets& tokens_;
  std::string socketPath_;
  std::unique_ptr<Pkcs11Module> client_;
  std::unique_ptr<P11KitServer> server_;
};

}  // namespace bench
