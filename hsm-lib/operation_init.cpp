#include "operation_init.h"

#include <vector>

#include "crypto_steps.h"

namespace {

using EExchange = CContext::EExchange;
using EOperation = CContext::EOperation;

// The request that ends an operation of a kind, without data: the
// single-part call, which ends its operation whatever it answers (but a
// buffer too small, which the capacity rules out), whether or not parts
// went before; for a digest and a search, the final step.
uint32_t u32EndingOf(EOperation which) {
  switch (which) {
    case EOperation::Sign:
      return FN_SIGN;
    case EOperation::Verify:
      return FN_VERIFY;
    case EOperation::Encrypt:
      return FN_ENCRYPT;
    case EOperation::Decrypt:
      return FN_DECRYPT;
    case EOperation::Digest:
      return FN_DIGEST_FINAL;
    case EOperation::Find:
      return FN_FIND_OBJECTS_FINAL;
  }
  return FN_FIND_OBJECTS_FINAL;
}

bool bUnknown(CContext& context, CK_SESSION_HANDLE hSession, EOperation which) {
  return context.tOperation(hSession, which).eState == CContext::ESigning::Unknown;
}

bool bRefusedAsActive(EExchange exchange, const pbResponse& response) {
  return exchange == EExchange::Answered && response.rv == CKR_OPERATION_ACTIVE;
}

}  // namespace

EExchange eExchangeInit(CContext& context, int slot, CK_SESSION_HANDLE hSession, EOperation which, Request& request) {
  EExchange exchange = context.execFunction(slot, request.command, request.response, true);
  if (!bRefusedAsActive(exchange, request.response)) return exchange;
  // The Init's own kind first: a lost answer of its kind is the likeliest.
  std::vector<EOperation> unknown;
  if (bUnknown(context, hSession, which)) unknown.push_back(which);
  for (int i = 0; i < CContext::kOperationCount; ++i) {
    const EOperation other = static_cast<EOperation>(i);
    if (other != which && bUnknown(context, hSession, other)) unknown.push_back(other);
  }
  if (!unknown.empty())
    context.log(calder::LOG_INFO, "function %u refused: an operation runs, which a lost answer may have left",
                request.command.function);
  for (EOperation ended : unknown) {
    vEndOperation(context, hSession, ended, u32EndingOf(ended));
    // Still unknown: that request got no answer either. The refusal stands,
    // and the next Init tries again.
    if (bUnknown(context, hSession, ended)) return exchange;
    exchange = context.execFunction(slot, request.command, request.response, true);
    if (!bRefusedAsActive(exchange, request.response)) return exchange;
  }
  return exchange;
}
