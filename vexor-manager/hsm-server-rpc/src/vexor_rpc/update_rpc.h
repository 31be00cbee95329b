// The update server's endpoints under "/updates", and the certificate request.
#pragma once

#include "vexor_rpc/vexor_rpc.h"

class UpdateRPC : public VexorRPC {
 public:
  explicit UpdateRPC(int eventId);

  // True when a newer manager exists; updateUrl then says where.
  bool CheckForToolUpdate(std::string& updateUrl);
  // The server's final "updateAvailable" for the device.
  bool CheckForDeviceUpdate(const std::string& serial, std::string& message);
  // True unless the server's final "error" is true.
  bool PerformDeviceUpdate(const std::string& serial, std::string& message);
  bool JoinDomain(const std::string& serial, std::string& message, std::string& session, bool& prompt);
  // Answers the server's prompt of a join and runs the join on.
  bool JoinDomainNext(const std::string& session, std::string& message, bool answer);
  bool CreateDomain(const std::string& serial, std::string& message);
  // The networked daemon's certificate request.
  bool GetCert(const std::string& deviceSN, const std::string& email, const std::string& csr, std::string& message);
  void SetURL(const std::string& url) { m_baseUrl = url; }

  // One server-driven exchange against the URL set on m_curl: the first GET,
  // then, when the server opens a session, the module finalised and the
  // command loop. Returns the session id, empty without one.
  std::string PerformUpdateRPC(std::string& message, bool& updateAvailable, bool& error, bool& prompt);

 private:
  // Carries out and posts batches until one brings no work.
  void RunCommandLoop(const std::string& session, json& commands);
  // base + path + "?version=<version>&sn=<escaped serial>".
  wxString DeviceUrl(const char* path, const std::string& serial);
};
