// Ending every HTTP transfer of the process at once, when the application
// closes. libcurl's progress callback sees the cancellation only about once
// a second while a transfer waits (for a connection, a handshake or an
// answer), so the transfers' sockets are shut down as well: that wakes the
// waiting transfer at once, and it ends with an error.
#pragma once

#include <curl/curl.h>

namespace zymutil {

class CTransferCancel {
 public:
  // Every running transfer ends, and every later one ends before it sends
  // anything, until vAllowAll.
  static void vCancelAll();
  static void vAllowAll();
  static bool bCancelled();

  // libcurl's socket callbacks (CURLOPT_OPENSOCKETFUNCTION and
  // CURLOPT_CLOSESOCKETFUNCTION): each socket a transfer uses is known
  // while it is open; none is opened while transfers are cancelled.
  static curl_socket_t open_socket(void* unused, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* unused, curl_socket_t socket);
};

}  // namespace zymutil
