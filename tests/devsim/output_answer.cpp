#include "output_answer.h"

#include <vector>

namespace devsim {
namespace {

// Without a capacity the answer may take what one reply to the module
// carries beside its other fields.
constexpr CK_ULONG kReplyCapacity = 2030;
// No output of the token comes near this; a larger capacity is not allocated.
constexpr CK_ULONG kLargestBuffer = 64 * 1024;

}  // namespace

void answerWithOutput(const Request& request, Reply& reply, const OutputCall& call) {
  const bool lengthOnly = request.boolean(req::kLengthOnly);
  const CK_ULONG capacity = request.optionalUlong(req::kOutLen).value_or(kReplyCapacity);
  CK_ULONG length = 0;
  if (lengthOnly) {
    CK_RV rv = call(nullptr, &length);
    reply.rv(rv);
    if (rv == CKR_OK) reply.ulong(rep::kLength, length);
    return;
  }
  // A real buffer even for capacity 0: a null one would be a length query,
  // which does not finish the operation.
  const CK_ULONG room = capacity < kLargestBuffer ? capacity : kLargestBuffer;
  std::vector<CK_BYTE> out(room > 0 ? room : 1);
  length = room;
  CK_RV rv = call(out.data(), &length);
  reply.rv(rv);
  if (rv == CKR_OK) {
    reply.bytes(rep::kData, out.data(), length);
    reply.ulong(rep::kLength, length);
  } else if (rv == CKR_BUFFER_TOO_SMALL) {
    reply.ulong(rep::kLength, length);
  }
}

}  // namespace devsim
