// Backup and restore of the device storage. A backup goes out in pieces: each
// reply but the last says 0x90 (more follows) and names the continuation the
// next request must carry. A restore comes in pieces: each request says the
// total and how many bytes have been sent including its own piece.
#include <random>

#include "handler_api.h"

namespace devsim {
namespace {

constexpr CK_RV kMoreData = 0x90;
constexpr size_t kPiece = 1536;                   // fits one reply of the module's 2048-byte buffer
constexpr uint32_t kMaxRestore = 4 * 1024 * 1024;  // far above any backup this device makes

bool buttonRequired(DeviceState& device) { return (device.policy().bitOptions & 0x1) != 0; }

uint32_t newContinuation() {
  static std::mt19937 generator{std::random_device{}()};
  uint32_t handle;
  do handle = generator();
  while (handle == 0);
  return handle;
}

void backupStorage(DeviceState& device, const Request& request, Reply& reply) {
  BackupTransfer& transfer = device.backupTransfer();
  const std::optional<CK_ULONG> continuation = request.optionalUlong(req::kHandle);
  if (!continuation) {
    // A request without continuation starts a new backup.
    if (buttonRequired(device) && !device.buttonPressed()) {
      transfer = BackupTransfer{};
      reply.rv(CKR_ACTION_PROHIBITED);
      return;
    }
    transfer = BackupTransfer{true, device.exportStorage(), 0, 0};
    device.log("backup started");
  } else if (!transfer.active || narrow(*continuation) != transfer.expectedHandle) {
    reply.rv(CKR_ARGUMENTS_BAD);
    return;
  }

  // The host's capacity (field 11) is not consulted: a piece that does not
  // fit is the host's to refuse.
  const size_t length = std::min(kPiece, transfer.blob.size() - transfer.offset);
  reply.bytes(rep::kData, transfer.blob.data() + transfer.offset, length);
  transfer.offset += length;
  if (transfer.offset < transfer.blob.size()) {
    transfer.expectedHandle = newContinuation();
    reply.rv(kMoreData);
    reply.ulong(rep::kHandle, transfer.expectedHandle);
    return;
  }
  transfer = BackupTransfer{};
  reply.rv(CKR_OK);
}

void restoreStorage(DeviceState& device, const Request& request, Reply& reply) {
  RestoreTransfer& transfer = device.restoreTransfer();
  const std::vector<uint8_t> piece = request.bytes(req::kData);
  const uint32_t total = narrow(request.ulong(req::kHandle));
  const uint32_t sentSoFar = narrow(request.ulong(req::kHandle2));  // including this piece

  if (sentSoFar == piece.size()) {
    // The first piece starts a new restore.
    transfer = RestoreTransfer{};
    if (buttonRequired(device) && !device.buttonPressed()) {
      reply.rv(CKR_ACTION_PROHIBITED);
      return;
    }
    if (total == 0 || total > kMaxRestore) {
      reply.rv(CKR_DATA_LEN_RANGE);
      return;
    }
    transfer.active = true;
    transfer.total = total;
  } else if (!transfer.active || total != transfer.total || sentSoFar != transfer.data.size() + piece.size()) {
    transfer = RestoreTransfer{};
    reply.rv(CKR_ARGUMENTS_BAD);
    return;
  }
  if (sentSoFar > transfer.total) {
    transfer = RestoreTransfer{};
    reply.rv(CKR_ARGUMENTS_BAD);
    return;
  }

  transfer.data.insert(transfer.data.end(), piece.begin(), piece.end());
  if (transfer.data.size() < transfer.total) {
    reply.rv(kMoreData);
    return;
  }
  std::vector<uint8_t> blob = std::move(transfer.data);
  transfer = RestoreTransfer{};
  reply.rv(device.importStorage(blob));
}

const HandlerRegistrar registrar({
    {FN_BACKUP_STORAGE, backupStorage, "FN_BACKUP_STORAGE"},
    {FN_RESTORE_STORAGE, restoreStorage, "FN_RESTORE_STORAGE"},
});

}  // namespace
}  // namespace devsim
