// The token directories of a benchmark run, made on first use under one
// root directory.
#pragma once

#include <map>
#include <string>

#include "pkcs11_module.h"
#include "token_directory.h"

namespace bench {

class TokenSets {
 public:
  TokenSets(const Pkcs11Module& softhsm, std::string root) : softhsm_(softhsm), root_(std::move(root)) {}

  // The token with the key pair and certificate that every stack uses.
  const TokenDirectory& shared();
  // `count` plain tokens, for the C_Initialize cases of the references.
  const TokenDirectory& plain(int count);

 private:
  const Pkcs11Module& softhsm_;
  std::string root_;
  std::map<int, TokenDirectory> made_;  // 0: the shared token
};

}  // namespace bench
