// Random numbers from the token's generator.
#include "handler_api.h"

namespace devsim {
namespace {

// Far above what the module asks for (1024), low enough to stay in one reply.
constexpr CK_ULONG kMaxRandom = 64 * 1024;

void generateRandom(DeviceState& device, const Request& request, Reply& reply) {
  CK_ULONG count = request.ulong(req::kOutLen);
  if (count > kMaxRandom) throw BadRequest("random byte count too large");
  std::vector<uint8_t> out(count);
  CK_RV rv = device.p11().C_GenerateRandom(request.session(), out.data(), count);
  reply.rv(rv);
  if (rv == CKR_OK) reply.bytes(rep::kData, out);
}

void seedRandom(DeviceState& device, const Request& request, Reply& reply) {
  std::vector<uint8_t> seed = request.bytes(req::kData);
  reply.rv(device.p11().C_SeedRandom(request.session(), seed.data(), seed.size()));
}

const HandlerRegistrar registrar({
    {FN_GENERATE_RANDOM, generateRandom, "FN_GENERATE_RANDOM"},
    {FN_SEED_RANDOM, seedRandom, "FN_SEED_RANDOM"},
});

}  // namespace
}  // namespace devsim
