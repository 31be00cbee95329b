#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "attribute_codec.h"
#include "cryptoki.h"
#include "deadline.h"
#include "log_file.h"
#include "owed_answers.h"
#include "log_target.h"
#include "slot.h"
#include "transport.h"
#include "vexor_vendor.h"
#include "visibility.h"

struct _pbCommand;
struct _pbResponse;
struct hid_device_info;
struct pb_ostream_s;
struct pb_field_iter_s;

class CContext;

using TransportFactory = calder::CTransport* (*)(unsigned long long id, void* context);
using DeviceLister = std::vector<unsigned long long> (*)(CContext* context);

// The process-wide state behind every exported PKCS#11 and vendor function.
// Created on first use; freed only when the module file is unloaded while
// not initialised.
class VEXOR_EXPORT CContext final : public calder::ILogTarget {
 public:
  void log(int level, const std::string& message) override;
  void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  static CContext* i();
  // A context that a forked child inherited lets go of its parent's state
  // first (fork_child.cpp).
  ~CContext();
  // Called when the module file is unloaded: frees the context, unless the
  // application left the module initialised (its devices may still be open,
  // with their reader threads running). True when no context is left.
  static bool bFreeIfUninitialized();
  // Called when the process that initialised the module ends without
  // C_Finalize, or when the module file is unloaded while initialised:
  // closes the sessions that this process opened, within a short time-out
  // and without waiting for a call that another thread is in.
  static void vCloseOwnSessionsAtEnd();

  // Library, slots, tokens and mechanisms.
  CK_RV C_Initialize(void* pInitArgs);
  CK_RV C_Finalize(void* pReserved);
  CK_RV C_GetInfo(CK_INFO* pInfo);
  CK_RV C_GetFunctionList(CK_FUNCTION_LIST** ppList);
  CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount);
  CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo);
  CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo);
  CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pList, CK_ULONG* pulCount);
  CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo);

  // Sessions and login.
  CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen, CK_UTF8CHAR* pLabel);
  CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen);
  CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR* pNewPin,
                 CK_ULONG ulNewLen);
  CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, CK_NOTIFY Notify,
                      CK_SESSION_HANDLE* phSession);
  CK_RV C_CloseSession(CK_SESSION_HANDLE hSession);
  CK_RV C_CloseAllSessions(CK_SLOT_ID slotID);
  CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo);
  CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen);
  CK_RV C_Logout(CK_SESSION_HANDLE hSession);

  // Objects and search.
  CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                       CK_OBJECT_HANDLE* phObject);
  CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE* phNewObject);
  CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
  CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize);
  CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                            CK_ULONG ulCount);
  CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                            CK_ULONG ulCount);
  CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
  CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG* pulObjectCount);
  CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession);

  // Encryption, signing and digests.
  CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pEncryptedData,
                  CK_ULONG* pulEncryptedDataLen);
  CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen, CK_BYTE* pEncryptedPart,
                        CK_ULONG* pulEncryptedPartLen);
  CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastEncryptedPart, CK_ULONG* pulLastEncryptedPartLen);
  CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE* pData,
                  CK_ULONG* pulDataLen);
  CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                        CK_BYTE* pPart, CK_ULONG* pulPartLen);
  CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen);
  CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism);
  CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest,
                 CK_ULONG* pulDigestLen);
  CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen);
  CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
  CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pDigest, CK_ULONG* pulDigestLen);
  CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
               CK_ULONG* pulSignatureLen);
  CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen);
  CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);
  CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                 CK_ULONG ulSignatureLen);
  CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen);
  CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen);

  // Keys and random numbers.
  CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                      CK_OBJECT_HANDLE* phKey);
  CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pPublicKeyTemplate,
                          CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE* pPrivateKeyTemplate,
                          CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE* phPublicKey,
                          CK_OBJECT_HANDLE* phPrivateKey);
  CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                  CK_OBJECT_HANDLE hKey, CK_BYTE* pWrappedKey, CK_ULONG* pulWrappedKeyLen);
  CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                    CK_BYTE* pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE* pTemplate, CK_ULONG ulAttributeCount,
                    CK_OBJECT_HANDLE* phKey);
  CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                    CK_ATTRIBUTE* pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey);
  CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE* pSeed, CK_ULONG ulSeedLen);
  CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE* pRandomData, CK_ULONG ulRandomLen);

  // Vendor device functions.
  uint32_t u32GetVEXORConfig(unsigned long slot, tVEXORConfig* config);
  uint32_t u32SetMaxLoginFailCnt(unsigned long slot, unsigned long userType, unsigned char count);
  uint32_t u32SetSessionTimeout(unsigned long slot, unsigned char minutes);
  uint32_t u32SetPasswordLengths(unsigned long slot, unsigned char minimum, unsigned char maximum);
  uint32_t u32SetBitOptions(unsigned long slot, unsigned short options);
  uint32_t u32FactoryReset(unsigned long slot);
  uint32_t u32BackupStorage(unsigned long slot, unsigned char* buffer, unsigned long* length);
  uint32_t u32RestoreStorage(unsigned long slot, unsigned char* data, unsigned long length);
  bool bReadLogEntries(unsigned long slot, char* buffer, unsigned long* length);

  // Bitcoin key functions.
  uint32_t u32HasBitcoinKey(unsigned long session, unsigned long* handle);
  uint32_t u32ImportBitcoinKey(unsigned long session, const unsigned char* key, unsigned long length);
  uint32_t u32GetBitcoinPub(unsigned long session, unsigned int* path, unsigned long count, unsigned char* out,
                            unsigned long* outLength);
  uint32_t u32SignBitcoinHash(unsigned long session, const unsigned char* hash, unsigned long hashLength,
                              unsigned int* path, unsigned long count, unsigned char* signature,
                              unsigned long* signatureLength);

  bool isInitialized();
  bool bSetDateTime(unsigned long slot);
  bool bLockMutex();
  void vUnlockMutex();
  // The exchange locks, tried until the deadline instead of waited for. On
  // success this thread's exchanges run under them without taking them
  // again, until vUnlockTriedMutex.
  bool bTryLockMutexBy(calder::TDeadline deadline);
  void vUnlockTriedMutex();
  // The exchange locks, had only when no other thread holds or waits for
  // them; released with vUnlockMutex. For what may answer otherwise than by
  // waiting for another thread's exchange.
  bool bTryLockMutex();
  int getLogLevel();
  void setLogLevel(int level);

  // How an exchange ended: the device's answer is in the response; the
  // request never left (it could not be encoded), so the device knows
  // nothing of it; or it left and no answer came (none, or one that did not
  // decode or carried an output the call never gets), so what the device
  // did is unknown.
  enum class EExchange { Answered, NotSent, Unanswered };

  // The command exchange with the device of one slot, over by its time-out:
  // the transport's, or timeoutMs where given.
  EExchange execFunction(int slot, _pbCommand& command, _pbResponse& response, bool reset, int timeoutMs = 0);
  // After an answer that does not fit its call (it does not decode, carries
  // an output its call never gets, lacks what the call returns): the one
  // path that resets the slot's transport (the TLS connection is closed, the
  // USB device closed with whatever it queued), so that the request's own
  // answer, which may still be on its way, is never read as a later one.
  void vAnswerDoesNotFit(int slot);
  // `request`: what the exchange keeps of the request (its function code
  // and session), where the caller has it; otherwise read off the bytes.
  unsigned long txRxData(int slot, unsigned char* buffer, unsigned long capacity, unsigned long length,
                         int timeoutMs = 0, const calder::TRequestFacts* request = nullptr);
  CK_RV setupSessionAndSlot(_pbCommand& command, unsigned long hSession, int& slot);
  CK_RV setupMechanism(_pbCommand& command, CK_MECHANISM* pMechanism, DataStruct& extra);
  static bool encodeMechanismValue(pb_ostream_s* stream, const pb_field_iter_s* field, void* const* arg);

  // Host session handles.
  unsigned long long makeSessionHandle(unsigned long long slot, unsigned int deviceHandle);
  int slotFromSessionHandle(unsigned long long handle);
  unsigned long long sessionHandleToDeviceHandle(unsigned long long handle);
  // What the device's answers tell of one of a session's operations (its
  // signing, and the others of TOperation): none, one running (from a
  // successful Init until the device ends it), or unknown (a request that may
  // have started or ended one got no answer). Only the device's answers
  // change it. Sessions not in the table have none.
  enum class ESigning { None, Running, Unknown };

  // The operations of a session that the module follows beside the device
  // (Find: a search).
  enum class EOperation { Sign, Verify, Encrypt, Decrypt, Digest, Find };
  static constexpr int kOperationCount = 6;
  // What the module keeps of one: whether it runs (eState); the mechanism of
  // the Init that started it, which says whether the device takes it in parts
  // and how its output comes; and, while every answer of it was read
  // (bCounted), the bytes passed in and given out. heldSignature: the
  // signature of a single-part C_Sign made in parts, or of C_SignFinal, whose
  // buffer was too small; the device's operation is over, the caller's runs
  // on until the call that held it (heldFor, its function code) takes it.
  // bOutputLost: an update of the cipher gave output that never came back,
  // so no later step may end the operation with success. bInputSent: the
  // input of C_Digest went to the device, whose final step found the buffer
  // too small; the device's operation has it and waits for a larger buffer.
  struct TOperation {
    ESigning eState = ESigning::None;
    CK_MECHANISM_TYPE mechanism = 0;
    bool bCounted = false;
    CK_ULONG ulIn = 0;
    CK_ULONG ulOut = 0;
    std::vector<CK_BYTE> heldSignature;
    uint32_t heldFor = 0;
    bool bOutputLost = false;
    bool bInputSent = false;
  };
  TOperation tOperation(unsigned long long handle, EOperation which);
  void vSetOperation(unsigned long long handle, EOperation which, const TOperation& operation);

  // Shared bodies and single-request variants of the crypto calls.
  CK_RV Crypt(CK_SESSION_HANDLE hSession, uint32_t functionCode, CK_BYTE* pIn, CK_ULONG ulInLen, CK_BYTE* pOut,
              CK_ULONG* pulOutLen);
  CK_RV SignVerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey, bool sign);
  CK_RV rvSignatureSizeAnswer(CK_SESSION_HANDLE hSession, CK_ULONG* pulSignatureLen);
  CK_RV CipherInit(CK_SESSION_HANDLE hSession, uint32_t functionCode, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV signUpdateIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen);
  CK_RV verifyUpdateIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen);
  CK_RV digestUpdateIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen);
  CK_RV generateRandomIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pBuffer, CK_ULONG ulLength);

  // Slot naming.
  std::string getDeviceName(const calder::CTransport* transport);
  bool ispellowen(unsigned long slot);

  // Settings read from the configuration file.
  const std::string& networkAddress() const { return m_address; }
  int networkPort() const { return m_port; }
  const std::string& caBundlePath() const { return m_caBundle; }
  unsigned short vendorId() const { return m_vid; }
  unsigned short productId() const { return m_pid; }
  unsigned short usagePage() const { return m_usagePage; }
  int exchangeTimeout() const { return m_timeout; }
  int keyGenerationTimeout() const { return m_keyTimeout; }
  bool usesNetwork() const { return m_network; }

 private:
  CContext();
  CContext(const CContext&) = delete;
  CContext& operator=(const CContext&) = delete;

  void vLoadConfig();
  void vReadConfig(std::istream& file);
  void vReadDaemonEntry(const nlohmann::json& transport);
  void vReadTimeout(const nlohmann::json& config, const char* key, int& setting);
  calder::CTransport* transportOf(int slot);
  TSlot* slotEntry(int slot);
  // Notes what the slot's transport shows after an open or an exchange, for
  // the calls that answer without waiting for the slot; the caller holds it.
  void vNoteSlotFacts(TSlot& entry, bool bReached);
  // The handles of this process's sessions on the slot.
  std::vector<unsigned long long> sessionsOf(int slot);
  // Removes a closed session from the table; the last of its slot takes this
  // program's login there with it (own_login.cpp).
  void vForgetSession(unsigned long long handle);
  // Whether the device's one login of the slot is this program's own: made
  // by its C_Login, and not ended since by its C_Logout, by the close of its
  // last session there or by C_Finalize; or perhaps made (bLoginMaybeOwn: a
  // C_Login of its own got no answer). Only such a login may this program
  // end; the device's login ends for every program at once.
  void vNoteOwnLogin(int slot);
  void vNoteLoginMaybeOwn(int slot);
  void vDropOwnLogin(int slot);
  bool bOwnLogin(int slot);
  bool bLoginMaybeOwn(int slot);
  // Closes these sessions of the slot, each by its handle as C_CloseSession
  // does, and forgets them; other programs' sessions on the device stay. A
  // device that leaves a close unanswered is not asked again. Each close is
  // over by its time-out, or by the deadline where one is given. CKR_OK, or
  // the first failure other than a session the device no longer knows. The
  // caller holds the internal mutex.
  CK_RV rvCloseSessions(int slot, const std::vector<unsigned long long>& handles, const calder::TDeadline* by = nullptr);
  // Before this program's last session on the slot closes: the login that
  // it made ends (a C_Logout in that session), since the device would keep
  // it for other programs' sessions. The caller holds the internal mutex.
  void vEndOwnLogin(int slot, unsigned long long hSession, const calder::TDeadline* by);
  // Whether the device's login, which is not this program's own, may be
  // this program's after all: the device's room names no other live
  // process as its maker.
  bool bLoginMayBeThisPrograms(int slot);
  // Closes the sessions that the device's room records for processes that
  // are gone, and ends a login whose maker is gone (session_records.cpp).
  void vCloseSessionsOfEndedPrograms(int slot);
  // Before the slot's connection is closed: what the device still owes on
  // it, which only it can receive (a TLS connection, a U2FHID channel), is
  // got past, and sessions that late answers opened are closed.
  void vGetPastOwedAnswersBeforeClosing(int slot);
  // Has this process's sessions closed when it ends (process_end.cpp).
  void vArrangeClosingAtEnd();
  void vCloseOwnSessions(calder::TDeadline deadline);

  // A forked child is a new application (fork_child.cpp). What its parent's
  // C_Initialize made (slots, sessions, connections, device locks) is the
  // parent's: the child never uses it, and lets go of it without a word to
  // the devices at its own C_Initialize or when the module is unloaded.
  // Watches for forks from the context's creation on.
  static void vWatchForks();
  // The fork handler, in the child: the module is not initialised there,
  // and its locks are made anew, since a thread of the parent that held one
  // does not exist in the child. Only stores: it runs before the child may
  // do anything that is not async-signal-safe.
  static void vRenewInForkedChild();
  static void vRenewLocks();
  // True while the context holds what another process (the parent of this
  // forked child) initialised.
  bool bInheritedByFork() const;
  void vLetGoOfParentsState();

  static CContext* s_context;

 public:
  static std::mutex s_internal_mutex;
  static std::mutex s_port_mutex;

 private:
  // Network daemon settings; an empty address means USB.
  std::string m_address;
  std::string m_caBundle;
  int m_port = 0;
  bool m_network = false;

  int m_timeout = 12000;
  int m_keyTimeout = 65000;

  TransportFactory m_transportFactory;
  DeviceLister m_deviceLister;

  // Module log.
  int m_logLevel = calder::LOG_ERROR;
  CLogFile m_logFile;
  bool m_logConsole = false;
  std::string m_logPath;
  // Any thread may log; a stream written by two at once loses and mangles
  // lines. Held only while one finished line goes out.
  std::mutex m_logOutput;

  bool m_initialized = false;
  bool m_osLocking = false;
  bool m_appLocking = false;
  CK_C_INITIALIZE_ARGS m_initArgs = {};
  void* m_appMutex = nullptr;
  // Threads that hold or wait for the exchange locks: the application's
  // mutex cannot be tried, only taken once no thread of ours is at it.
  std::atomic<int> m_exchangeLockUsers{0};
  // The thread that holds the exchange locks bTryLockMutexBy took: its
  // exchanges run under them instead of taking them again.
  std::atomic<std::thread::id> m_triedLocksHolder{};
  std::chrono::steady_clock::time_point m_start;
  // The process whose C_Initialize made the slots and sessions (a forked
  // child is another; 0 once a child let go of its parent's), and whether
  // its end already closed its sessions.
  pid_t m_initPid = 0;
  std::atomic<bool> m_endHandled{false};

  std::map<int, std::unique_ptr<TSlot>> m_slots;
  // The device list C_Initialize made, from which each USB transport opens
  // its device the first time; kept only while C_Initialize builds the slots.
  std::shared_ptr<hid_device_info> m_hidDevices;

  // What the module keeps of a session: its slot, and what it knows of its
  // operations (the device answers signature length queries no other way,
  // and names no request in its answers), by EOperation.
  struct TSession {
    int slot;
    TOperation aOperations[kOperationCount] = {};
  };
  std::map<unsigned long long, TSession> m_sessions;
  // The slots whose login is this program's own (true, bOwnLogin), or may
  // be (false: a C_Login of this program's got no answer); kept with the
  // session table, under its lock.
  std::map<int, bool> m_ownLogins;
  // The bitcoin functions look sessions up without the internal mutex, while
  // other threads open and close sessions. Held only for one look-up or change.
  std::mutex m_sessionTable;

  unsigned short m_vid = 0x0483;
  unsigned short m_pid = 0xA2AC;
  unsigned short m_usagePage = 0;

  friend struct ContextTestAccess;  // tests and fuzz targets make contexts of their own
  friend calder::CTransport* pHIDTransportCreator(unsigned long long id, void* context);
  friend std::vector<unsigned long long> listHIDDeviceIds(CContext* context);
  friend calder::CTransport* pTCPTransportCreator(unsigned long long id, void* context);
};

// Transport factories and device listers of the two transport pairs.
calder::CTransport* pHIDTransportCreator(unsigned long long id, void* context);
VEXOR_EXPORT calder::CTransport* pTCPTransportCreator(unsigned long long id, void* context);
std::vector<unsigned long long> listHIDDeviceIds(CContext* context);
std::vector<unsigned long long> listTCPDeviceIds(CContext* context);

VEXOR_EXPORT int hex2bin(const char* text, char* out);
