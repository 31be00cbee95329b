#include "zymutil/transfer_cancel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

namespace zymutil {

namespace {

std::atomic<bool> s_cancelled{false};
// Held while a socket is shut down or closed, so that a number another
// thread has just closed (and the system may give out again) is never shut.
std::mutex s_mutex;
std::set<curl_socket_t> s_sockets;

}  // namespace

void CTransferCancel::vCancelAll() {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_cancelled = true;
  for (curl_socket_t socket : s_sockets) shutdown(socket, SHUT_RDWR);
}

void CTransferCancel::vAllowAll() { s_cancelled = false; }

bool CTransferCancel::bCancelled() { return s_cancelled; }

curl_socket_t CTransferCancel::open_socket(void*, curlsocktype, curl_sockaddr* address) {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (s_cancelled) return CURL_SOCKET_BAD;
  const curl_socket_t opened = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (opened != CURL_SOCKET_BAD) s_sockets.insert(opened);
  return opened;
}

int CTransferCancel::close_socket(void*, curl_socket_t socket) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_sockets.erase(socket);
  return close(socket);
}

}  // namespace zymutil
