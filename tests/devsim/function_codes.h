// Function codes of the device protocol (field 1 of a request).
#pragma once

#include <cstdint>

namespace devsim {

enum FunctionCode : uint32_t {
  FN_GENERATE_KEY = 1,
  FN_ENCRYPT_INIT = 2,
  FN_ENCRYPT = 3,
  FN_DECRYPT_INIT = 4,
  FN_DECRYPT = 5,
  FN_ENCRYPT_UPDATE = 6,
  FN_DECRYPT_UPDATE = 7,
  FN_ENCRYPT_FINAL = 8,
  FN_DECRYPT_FINAL = 9,
  FN_INIT_TOKEN = 10,
  FN_OPEN_SESSION = 11,
  FN_CLOSE_SESSION = 12,
  FN_LOGIN = 13,
  FN_CLOSE_ALL_SESSIONS = 14,
  FN_GENERATE_KEY_PAIR = 15,
  FN_GET_ATTRIBUTE_VALUE = 16,
  FN_GET_SESSION_INFO = 17,
  FN_INIT_PIN = 18,
  FN_LOGOUT = 19,
  FN_SET_PIN = 20,
  FN_SIGN_INIT = 21,
  FN_SIGN = 22,
  FN_VERIFY_INIT = 23,
  FN_VERIFY = 24,
  FN_SIGN_UPDATE = 25,
  FN_VERIFY_UPDATE = 26,
  FN_SIGN_FINAL = 27,
  FN_VERIFY_FINAL = 28,
  FN_DIGEST_INIT = 29,
  FN_DIGEST_UPDATE = 31,
  FN_DIGEST_FINAL = 32,
  FN_FIND_OBJECTS_INIT = 33,
  FN_GET_TOKEN_INFO = 34,
  FN_CREATE_OBJECT = 35,
  FN_SET_ATTRIBUTE_VALUE = 36,
  FN_FIND_OBJECTS = 37,
  FN_FIND_OBJECTS_FINAL = 38,
  FN_DESTROY_OBJECT = 39,
  FN_COPY_OBJECT = 40,
  FN_GENERATE_RANDOM = 42,
  FN_WRAP_KEY = 43,
  FN_UNWRAP_KEY = 44,
  FN_READ_LOG_ENTRIES = 45,
  FN_SET_DATE_TIME = 46,
  FN_DERIVE_KEY = 49,
  FN_DIGEST_KEY = 50,
  FN_SEED_RANDOM = 51,
  FN_GET_OBJECT_SIZE = 52,
  FN_GET_TOKEN_CONFIG = 53,
  FN_SET_MAX_LOGIN_FAIL_CNT = 54,
  FN_SET_SESSION_TIMEOUT = 55,
  FN_SET_PASSWORD_LENGTHS = 56,
  FN_FACTORY_RESET = 57,
  FN_BACKUP_STORAGE = 59,
  FN_RESTORE_STORAGE = 60,
  FN_SET_BIT_OPTIONS = 61,
  FN_IMPORT_BITCOIN_KEY = 62,
  FN_GET_BITCOIN_PUB = 63,
  FN_SIGN_BITCOIN_HASH = 64,
  // Simulator only, never sent by the module: installs a firmware version and
  // restarts the device (fields in namespace simfw).
  FN_SIM_SET_FIRMWARE = 9000,
};

// Request and reply field numbers that several handlers share.
namespace req {
constexpr uint32_t kFunction = 1, kSession = 2, kMechanism = 3, kData = 4, kAttributes = 5, kHandle = 6,
                   kLengthOnly = 7, kFlags = 8, kAttributes2 = 9, kData2 = 10, kOutLen = 11, kHandle2 = 12,
                   kConfig = 13;
}
namespace simfw {
// Firmware major and minor version, and how long the restarting device stays
// out of the enumeration (milliseconds, at most kMaxOfflineMs).
constexpr uint32_t kMajor = 2, kMinor = 3, kOfflineMs = 4;
constexpr uint32_t kMaxOfflineMs = 60000;
}  // namespace simfw
namespace rep {
constexpr uint32_t kRv = 1, kHandle = 2, kData = 3, kLength = 4, kHandle2 = 5, kAttributes = 6, kSessionInfo = 7,
                   kTokenInfo = 8, kConfig = 9;
}

}  // namespace devsim
