/*
 * Runs a simulator as a child process and steers it with text commands. The constructor writes a
 * JSON configuration, spawns the process and waits for its READY line, which names the sockets.
 * After that, each control method builds one command line and passes it to command(), which opens
 * a new connection and checks the JSON reply. Device paths are collected along the way, because
 * stop() needs them to delete shared files. The socket variables live in the environment of the
 * whole process, so the simulator created last is the one they name.
 */
#include "devsim_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "shared_names.h"
#include "unix_socket.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn, so the simulator
// inherits the environment of the test.
extern char** environ;

namespace devsim {

using nlohmann::json;

namespace {

// SoftHSM set-up of many devices on a loaded machine can take a while.
constexpr int kStartTimeoutMs = 60000;
// How long the simulator may take to exit after SIGTERM before it is killed.
constexpr int kStopTimeoutMs = 10000;

// The optional keys at the end are left out when empty, while an empty label is still sent as an
// empty string.
json specToJson(const DeviceSpec& d) {
  json spec = {{"serial", d.serial},
               {"product", d.product},
               {"manufacturer", d.manufacturer},
               {"vid", d.vid},
               {"pid", d.pid},
               {"usagePage", d.usagePage},
               {"release", d.release},
               {"firmwareMajor", d.firmwareMajor},
               {"firmwareMinor", d.firmwareMinor},
               {"framing", d.framing},
               {"answersProbe", d.answersProbe},
               {"initialised", d.initialised},
               {"label", d.label}};
  if (!d.name.empty()) spec["name"] = d.name;
  if (!d.tokenDir.empty()) spec["tokenDir"] = d.tokenDir;
  if (!d.path.empty()) spec["path"] = d.path;
  return spec;
}

// The switch has no default, so compilers can warn when a new enumerator lacks a name. A value
// outside the enum ends at the throw.
const char* faultName(Fault f) {
  switch (f) {
    case Fault::NoAnswer: return "no-answer";
    case Fault::LateAnswer: return "late-answer";
    case Fault::Disconnect: return "disconnect";
    case Fault::Garbage: return "garbage";
    case Fault::MissingRv: return "missing-rv";
    case Fault::OverlongField: return "overlong-field";
    case Fault::SplitReply: return "split-reply";
    case Fault::ShortRandom: return "short-random";
    case Fault::AnswerTwice: return "answer-twice";
    case Fault::AnswerTwiceApart:
      return "answer-twice-apart";
    case Fault::RestartReply: return "restart-reply";
    case Fault::DripReply: return "drip-reply";
    case Fault::OtherChannel: return "other-channel";
  }
  throw std::invalid_argument("unknown fault");
}

// JSON quoting keeps a name with spaces, quotes or line breaks in one piece: a line break becomes
// an escape, so the command stays on a single line.
std::string quoted(const std::string& name) { return json(name).dump(); }

std::vector<std::vector<uint8_t>> hexEntries(const json& list) {
  std::vector<std::vector<uint8_t>> out;
  for (const json& entry : list) out.push_back(ipc::fromHex(entry.get<std::string>()));
  return out;
}

}  // namespace

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)) {
  // An array rather than a string literal, because mkdtemp overwrites the X characters in place.
  char pattern[] = "/tmp/devsim-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temp dir");
  dir_ = pattern;

  json config = {{"stateDir", dir_}, {"userPin", options_.userPin}, {"soPin", options_.soPin}, {"devices", json::array()}};
  for (const DeviceSpec& d : options_.devices) config["devices"].push_back(specToJson(d));
  const std::string configPath = dir_ + "/devsim.json";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the simulator starts.
  std::ofstream(configPath) << config.dump(2);

  // The simulator's stdin is a pipe that only this process holds open: when
  // the test process dies without stopping it, the simulator sees the end of
  // its input and stops too (a stray one would also hold ctest's output pipe).
  int out[2], in[2];
  // With O_CLOEXEC the child keeps only the copies made by dup2 below. If it inherited in[1] as
  // well, it would hold its own input open and would not see the end of it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  std::vector<std::string> arguments = {"devsim", "--config", configPath, "--exit-on-stdin-eof"};
  if (options_.tls.enabled) {
    arguments.insert(arguments.end(), {"--tls", "--config-dir", dir_ + "/daemon"});
    if (!options_.tls.certificate.empty())
      arguments.insert(arguments.end(), {"--tls-cert", options_.tls.certificate, "--tls-key", options_.tls.key,
                                         "--tls-ca", options_.tls.caFile});
    if (options_.tls.port != 0) arguments.insert(arguments.end(), {"--tls-port", std::to_string(options_.tls.port)});
  }
  // These pointers refer into `arguments`, which must not change from here until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, DEVSIM_BINARY, &actions, nullptr, argv.data(), environ);
  // Both ends used by the child are closed here next. While this process held out[1], the read
  // loop below could not see the end of the output if the simulator exited early.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  lifeline_ = in[1];
  // posix_spawn returns the error number directly. The destructor does not run when a constructor
  // throws, so the pipes and the temp dir are released by hand.
  if (rc != 0) {
    ::close(out[0]);
    ::close(lifeline_);
    lifeline_ = -1;
    std::filesystem::remove_all(dir_);
    throw std::runtime_error(std::string("cannot start ") + DEVSIM_BINARY);
  }

  std::string line;
  bool ready = false;
  // Lines before READY are skipped, and each read gets the full start timeout. The loop ends
  // without `ready` when a read fails.
  while (ipc::readLine(out[0], line, kStartTimeoutMs)) {
    if (line.rfind("READY ", 0) == 0) {
      json r = json::parse(line.substr(6));
      hidSocket_ = r.at("hidSocket").get<std::string>();
      controlSocket_ = r.at("controlSocket").get<std::string>();
      // The port is in the reply only when there is a daemon. The CA path comes from the module
      // configuration that the reply names, which covers a generated CA as well as a given one.
      if (r.contains("tlsPort")) {
        tlsPort_ = r.at("tlsPort").get<int>();
        std::ifstream moduleConfig(r.at("moduleConfig").get<std::string>());
        tlsCaFile_ = json::parse(moduleConfig).at("transport").at("cacertbundle").get<std::string>();
      }
      ready = true;
      break;
    }
  }
  ::close(out[0]);
  if (!ready) {
    stop();
    throw std::runtime_error("the device simulator did not start (see its messages above)");
  }
  // Existing values are overwritten. Changing the environment while other threads read it is not
  // safe, so create the simulator before starting threads.
  setenv("DEVSIM_SOCKET", hidSocket_.c_str(), 1);
  setenv("DEVSIM_CONTROL", controlSocket_.c_str(), 1);
  // The process is already running and the destructor will not be called after a throw, so stop()
  // has to clean up here.
  try {
    noteDevicePaths();
  } catch (const std::exception&) {
    stop();
    throw;
  }
}

Simulator::~Simulator() { stop(); }

// The order matters: the paths can be asked for only while the simulator still answers, and the
// shared files go before the signal. Each step resets the member it tests (pid_, lifeline_, dir_),
// so a second call finds nothing left to do.
void Simulator::stop() {
  if (pid_ > 0) {
    try {
      noteDevicePaths();
    } catch (const std::exception&) {
      // A simulator that no longer answers: the paths seen so far.
    }
    // While it still holds its daemon's port: no other simulator's daemon
    // can have that room yet.
    removeSharedFiles();
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    int status;
    // WNOHANG makes waitpid return 0 while the child is still running, so this polls every 5 ms.
    // After the deadline SIGKILL is sent, and the blocking wait collects the child so that no
    // zombie remains.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }
  if (lifeline_ >= 0) {
    ::close(lifeline_);
    lifeline_ = -1;
  }
  // If simulator B was started after A, the variables name B, and stopping A must leave them
  // alone.
  const char* current = std::getenv("DEVSIM_SOCKET");
  if (current && hidSocket_ == current) {
    unsetenv("DEVSIM_SOCKET");
    unsetenv("DEVSIM_CONTROL");
  }
  if (!dir_.empty()) {
    // The error_code form reports a failed removal without throwing, which matters because the
    // destructor calls this.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

// The connection is closed before any error is thrown, so a failed command leaks no descriptor. A
// reply without "ok" counts as a failure.
std::string Simulator::command(const std::string& line) {
  int fd = ipc::connectUnix(controlSocket_);
  if (fd < 0) throw std::runtime_error("cannot reach the simulator's control socket");
  std::string reply;
  bool ok = ipc::sendLine(fd, line) && ipc::readLine(fd, reply);
  ::close(fd);
  if (!ok) throw std::runtime_error("no answer to control command: " + line);
  json r = json::parse(reply);
  if (!r.value("ok", false)) throw std::runtime_error("control command failed: " + line + ": " + r.value("error", ""));
  return reply;
}

// Entries are only added: a device replugged under another path leaves its old pair in the set, so
// the files of both paths are removed later. A pair already known changes nothing.
void Simulator::noteDevicePaths() {
  const json list = json::parse(command("list"));
  for (const json& device : list.at("devices"))
    devicePaths_.emplace(device.at("path").get<std::string>(), device.at("serial").get<std::string>());
}

// Errors are ignored, so a file that cannot be removed does not stop the rest. Clearing the set
// keeps a repeated call from deleting the files again.
void Simulator::removeSharedFiles() {
  std::error_code ignored;
  for (const auto& [path, serial] : devicePaths_)
    for (const char* suffix : {".lock", ".room"}) std::filesystem::remove(usbSharedFile(path, serial, suffix), ignored);
  devicePaths_.clear();
  if (tlsPort_ != 0) std::filesystem::remove(daemonRoom("localhost", tlsPort_), ignored);
}

// The path is noted at once, so it is known even if the device is unplugged again before stop()
// asks for the list.
void Simulator::plug(const DeviceSpec& device) {
  command("plug " + specToJson(device).dump());
  noteDevicePaths();
}

void Simulator::unplug(const std::string& serial) { command("unplug " + quoted(serial)); }

// Without a path the argument is left out altogether, not sent as an empty string.
void Simulator::replug(const std::string& serial, const std::string& path) {
  command("replug " + quoted(serial) + (path.empty() ? std::string() : " " + quoted(path)));
  noteDevicePaths();
}

// Looks the device up by name, since serials may be shared; noteDevicePaths() takes the serial
// instead, because the shared file names are built from it.
std::string Simulator::path(const std::string& serial) {
  const json list = json::parse(command("list"));
  for (const json& device : list.at("devices"))
    if (device.at("name") == serial) return device.at("path").get<std::string>();
  throw std::runtime_error("no device named " + serial);
}

void Simulator::setButton(const std::string& serial, bool pressed) {
  command("button " + quoted(serial) + (pressed ? " pressed" : " released"));
}

void Simulator::delayFunction(const std::string& serial, uint32_t function, int delayMs) {
  command("delay " + quoted(serial) + " " + std::to_string(function) + " " + std::to_string(delayMs));
}

void Simulator::dripNextHandshake(const std::string& serial, int paceMs) {
  command("connections " + quoted(serial) + " drip-handshake " + std::to_string(paceMs));
}

void Simulator::holdConnections(const std::string& serial, bool hold) {
  command("connections " + quoted(serial) + (hold ? " hold" : " release"));
}

// Two late answers of 500 ms for device S1 become: fault "S1" late-answer 2 500. A delayMs of 0 is
// sent as it is; no default is filled in here.
void Simulator::injectFault(const std::string& serial, Fault fault, int count, int delayMs) {
  command("fault " + quoted(serial) + " " + faultName(fault) + " " + std::to_string(count) + " " +
          std::to_string(delayMs));
}

void Simulator::injectFaultInto(const std::string& serial, uint32_t function, Fault fault, int count, int delayMs) {
  command("fault-to " + quoted(serial) + " " + std::to_string(function) + " " + faultName(fault) + " " +
          std::to_string(count) + " " + std::to_string(delayMs));
}

void Simulator::waitUntilIdle(const std::string& serial) { command("idle " + quoted(serial)); }

// Each report becomes one hex word, separated by spaces, in the order given.
void Simulator::answerNextWithReports(const std::string& serial, const std::vector<std::vector<uint8_t>>& reports) {
  std::string line = "answer-raw " + quoted(serial);
  for (const auto& r : reports) line += " " + ipc::toHex(r);
  command(line);
}

void Simulator::answerNextWith(const std::string& serial, const std::vector<std::vector<uint8_t>>& messages) {
  std::string line = "answer " + quoted(serial);
  for (const auto& m : messages) line += " " + ipc::toHex(m);
  command(line);
}

void Simulator::answerNextOf(const std::string& serial, uint32_t function,
                             const std::vector<std::vector<uint8_t>>& messages) {
  std::string line = "answer-to " + quoted(serial) + " " + std::to_string(function);
  for (const auto& m : messages) line += " " + ipc::toHex(m);
  command(line);
}

// The log arrives as hex strings, one per request, and each is decoded into a Message in the order
// received.
std::vector<Message> Simulator::requests(const std::string& serial) {
  std::vector<Message> out;
  for (const auto& raw : hexEntries(json::parse(command("requests " + quoted(serial))).at("requests")))
    out.push_back(Message::parse(raw));
  return out;
}

std::vector<std::vector<uint8_t>> Simulator::rawReports(const std::string& serial) {
  return hexEntries(json::parse(command("reports " + quoted(serial))).at("reports"));
}

void Simulator::clearLogs(const std::string& serial) { command("clear " + quoted(serial)); }

std::vector<std::string> Simulator::deviceLog(const std::string& serial) {
  return json::parse(command("log " + quoted(serial))).at("lines").get<std::vector<std::string>>();
}

}  // namespace devsim
