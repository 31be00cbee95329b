// The test side of the device simulator: starts a devsim process for the
// current test process and drives it through its control socket.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "proto_message.h"  // devsim::Field and devsim::Message, the decoded protobuf messages

namespace devsim {

struct DeviceSpec {
  std::string serial;
  std::string product = "Vexor";
  std::string manufacturer = "Calderix";
  uint16_t vid = 0x0483, pid = 0xA2AC, usagePage = 0xFF00, release = 0x0100;
  uint8_t firmwareMajor = 2, firmwareMinor = 3;
  std::string framing = "hid";  // "hid" or "u2fhid"
  bool answersProbe = true;     // u2fhid devices only
  bool initialised = true;      // token initialised with the default PINs
  std::string label;            // token label; empty = "Token " + serial
  // An existing SoftHSM2 token directory the device uses as its store (its
  // first initialised token); empty = a fresh token of its own.
  std::string tokenDir;
  // The key of the control calls below; empty = the serial. Needed only for
  // devices that share a serial (or have none).
  std::string name;
  // The HID path it is listed and opened by; empty = the simulator's choice.
  std::string path;
};

enum class Fault {
  NoAnswer,
  LateAnswer,
  Disconnect,
  Garbage,
  MissingRv,
  OverlongField,
  SplitReply,
  ShortRandom,
  // A hostile device (delayMs: the pace, default 200 ms):
  AnswerTwice,       // the reply, then the same reply again
  AnswerTwiceApart,  // the reply, then delayMs later (default 5 ms) the same again, written on its own
  RestartReply,      // the reply's first part, then the whole reply from its start
  DripReply,         // one report or frame (TLS: 16 bytes of the record) at a time
  OtherChannel,      // no reply; frames of another channel (HID: stray reports; TLS: nothing) at the pace
};

// The first device also served as the networked daemon, over TLS on loopback.
struct TlsDaemonOptions {
  bool enabled = false;
  // Server certificate, key and the CA file the module is to trust. Empty:
  // the simulator makes a CA and a certificate for "localhost".
  std::string certificate, key, caFile;
  int port = 0;  // 0: any free port
};

struct SimulatorOptions {
  std::vector<DeviceSpec> devices;
  std::string userPin = "123456";
  std::string soPin = "12345678";
  TlsDaemonOptions tls{};
};

// The `serial` argument of the control calls is the device's name: its serial
// unless DeviceSpec::name says otherwise. Failures throw std::runtime_error.
class Simulator {
 public:
  // Starts a devsim process in a fresh temp dir, waits until it is ready, and
  // sets DEVSIM_SOCKET (and DEVSIM_CONTROL) in this process so hidsim finds it.
  explicit Simulator(SimulatorOptions options);
  // Stops it and removes the temp dir, and the files in the lock folder that
  // programs share about its devices and its daemon (shared_names.h): no
  // later simulator's device has their paths, and a later daemon on its
  // port must start without them.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& userPin() const { return options_.userPin; }
  const std::string& soPin() const { return options_.soPin; }
  const std::string& dir() const { return dir_; }  // the simulator's temp dir
  const std::string& hidSocket() const { return hidSocket_; }
  const std::string& controlSocket() const { return controlSocket_; }
  // With the TLS daemon: its port on the loopback interface, and the CA file
  // that its certificate chains to.
  int tlsPort() const { return tlsPort_; }
  const std::string& tlsCaFile() const { return tlsCaFile_; }

  void plug(const DeviceSpec& device);  // adds a device, or plugs a known one back with its state
  void unplug(const std::string& serial);
  // Plugs an unplugged device back with its state, under another HID path
  // when one is given.
  void replug(const std::string& serial, const std::string& path = "");
  std::string path(const std::string& serial);  // the device's HID path
  void setButton(const std::string& serial, bool pressed);
  // Delays every answer to that function code; 0 ms ends the delay, and an
  // answer being held back goes out at once.
  void delayFunction(const std::string& serial, uint32_t function, int delayMs);
  // The next `count` requests are answered with the fault. delayMs is the wait
  // of LateAnswer (default 1000 ms) and the pause of SplitReply (default 200 ms).
  void injectFault(const std::string& serial, Fault fault, int count = 1, int delayMs = 0);
  // The same for the next requests with that function code only.
  void injectFaultInto(const std::string& serial, uint32_t function, Fault fault, int count = 1, int delayMs = 0);
  // Returns once the device is done with the request it is serving: a late,
  // split or dripped answer is out, so none of it can reach the host after
  // its next request.
  void waitUntilIdle(const std::string& serial);
  // The next connection's set-up (TLS handshake, U2FHID channel probe
  // answer) is dripped: 16 bytes, or a stray probe answer, every paceMs.
  void dripNextHandshake(const std::string& serial, int paceMs);
  // The networked daemon neither accepts nor lets through new connections
  // (their SYNs are dropped) until released.
  void holdConnections(const std::string& serial, bool hold);
  // The next request is answered with exactly these input reports.
  void answerNextWithReports(const std::string& serial, const std::vector<std::vector<uint8_t>>& reports);
  // The next requests are answered with these reply messages, one each in
  // order, instead of the device's own answers (framed as usual).
  void answerNextWith(const std::string& serial, const std::vector<std::vector<uint8_t>>& messages);
  // The same for the next requests with that function code only.
  void answerNextOf(const std::string& serial, uint32_t function, const std::vector<std::vector<uint8_t>>& messages);
  std::vector<Message> requests(const std::string& serial);                 // decoded requests since the last clear
  std::vector<std::vector<uint8_t>> rawReports(const std::string& serial);  // what the host wrote, report id first
  void clearLogs(const std::string& serial);
  std::vector<std::string> deviceLog(const std::string& serial);  // the device's own log lines

  // One raw control command line; returns the JSON reply text. Throws when it says ok=false.
  std::string command(const std::string& line);

 private:
  void stop();  // ends the process and removes the temp dir; safe to repeat
  // The HID paths and serial numbers its devices have now, kept for stop().
  void noteDevicePaths();
  void removeSharedFiles();

  SimulatorOptions options_;
  std::string dir_;
  std::string hidSocket_;
  std::string controlSocket_;
  int tlsPort_ = 0;
  std::string tlsCaFile_;
  pid_t pid_ = -1;
  int lifeline_ = -1;  // write end of the simulator's stdin
  std::set<std::pair<std::string, std::string>> devicePaths_;  // (path, serial), every one seen
};

}  // namespace devsim
