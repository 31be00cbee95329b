// devsim: simulates USB security devices for the hidapi stand-in, with a
// control socket for tests. Runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "control_endpoint.h"
#include "device_json.h"
#include "device_registry.h"
#include "hid_endpoint.h"
#include "options.h"
#include "tls_daemon.h"

using namespace devsim;

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help") {
      std::fputs(usage(), stdout);
      return 0;
    }
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devsim: %s\n%s", e.what(), usage());
    return 2;
  }
  // Every thread inherits the blocked signals; only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    std::filesystem::create_directories(options.stateDir);
    DeviceRegistry devices(options.stateDir, options.softhsmLibrary, options.pins);
    for (const auto& description : options.devices)
      devices.add(identityFromJson(description), pathFromJson(description));

    HidEndpoint hid(options.hidSocket, devices);
    ControlEndpoint control(options.controlSocket, devices);
    std::unique_ptr<TlsEndpoint> tls;
    if (options.tls) tls = startTlsDaemon(options, devices);
    hid.start();
    control.start();
    if (options.exitOnStdinEof) {
      std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
      }).detach();
    }
    nlohmann::json ready = {{"hidSocket", hid.path()}, {"controlSocket", control.path()}, {"pid", getpid()}};
    if (tls) {
      ready["tlsPort"] = tls->port();
      ready["tlsDevice"] = devices.all().front()->name();
      ready["moduleConfig"] = options.tlsConfigDir + "/vexorconfig.json";
    }
    std::printf("READY %s\n", ready.dump().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);

    devices.stopAll();  // wakes delayed answers and drops host connections
    if (tls) tls->stop();
    hid.stop();
    control.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
