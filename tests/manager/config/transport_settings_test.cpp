// The module's transport settings as the preferences dialog edits them, in
// the copy of "vexorconfig.json" in ".vexor" in the home directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib_config_child.h"
#include "managerconfig/lib_config.h"
#include "recording_log.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ChildHome;
using testing_support::fileText;
using testing_support::RecordingLog;
using testing_support::writeFile;

namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: only
// inside the test body itself does it end the test. The closing semicolon comes from the place of
// use.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a password entry"

// The lines logged, each as [level, text].
json lines(const RecordingLog& log) {
  json out = json::array();
  // Levels and lines run in parallel, so index i pairs them. The pair starts with a number, so
  // nlohmann::json keeps it as a two-element array, such as [50, "Failed to save lib config"].
  for (size_t i = 0; i < log.lines().size(); ++i) out.push_back({log.levels()[i], log.lines()[i]});
  return out;
}

const char* const kParseFailure = "Failed to parse lib config";
const char* const kSaveFailure = "Failed to save lib config";

TEST(TransportSettings, ConstructionMakesTheDirectory) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  // The lambda runs in a forked child under another user. A gtest failure there would not count in
  // this process, so the child only gathers values as JSON and the parent checks them. The other
  // tests here work the same way.
  const json seen = home.run([] {
    RecordingLog log;
    CLibConfig config(&log);
    return json{{"path", config.getPath()}, {"address", config.m_address}, {"port", config.m_port},
                {"ca", config.m_caFile},    {"lines", lines(log)},         {"uid", getuid()}};
  });
  EXPECT_EQ(seen["path"], home.configFile());
  EXPECT_EQ(seen["address"], "");
  EXPECT_EQ(seen["port"], -1);
  EXPECT_EQ(seen["ca"], "");
  EXPECT_EQ(seen["lines"], json::array());
  struct stat info;
  ASSERT_EQ(stat(home.configDir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The first mask drops the file type bits. 0750 & ~0022 is 0750 again: the usual umask takes
  // away write for group and others, which this mode does not grant anyway.
  EXPECT_EQ(info.st_mode & 07777, 0750u & ~0022u);
  // The owner is compared with the uid the child reported, as this process runs as root and its
  // own uid would not match.
  EXPECT_EQ(info.st_uid, seen["uid"].get<unsigned>());
}

// One file content and the fields expected after LoadConfig on a fresh object. An empty address
// with port -1 means that no network settings were taken.
struct LoadCase {
  const char* name;
  const char* content;  // null: no file
  std::string address;
  int port;
  std::string caFile;
  bool failure;  // "Failed to parse lib config" logged
};

// Address and port are taken together or not at all: "PortAsText" loses its valid address as well,
// and nothing is logged. The CA file is judged separately, so when it is missing or not text,
// address and port stay and the failure is logged. A fraction is cut off (8443.7 gives 8443) and
// -5 is kept, but a number outside int, such as 4294967296 (2 to the 32nd), counts as no settings.
const LoadCase kLoadCases[] = {
    {"NoFile", nullptr, "", -1, "", false},
    {"Network", R"({"transport":{"address":"daemon.example","port":4433,"cacertbundle":"/etc/ca.pem"}})",
     "daemon.example", 4433, "/etc/ca.pem", false},
    {"UsbIdsOnly", R"({"transport":{"vid":1155,"pid":41644}})", "", -1, "", false},
    {"NoTransport", R"({"timeout":5000})", "", -1, "", false},
    {"TransportNotAnObject", R"({"transport":"usb"})", "", -1, "", false},
    {"FractionalPort", R"({"transport":{"address":"h","port":8443.7,"cacertbundle":"/ca"}})", "h", 8443, "/ca", false},
    {"NegativePort", R"({"transport":{"address":"h","port":-5,"cacertbundle":"/ca"}})", "h", -5, "/ca", false},
    {"PortAsText", R"({"transport":{"address":"h","port":"8443","cacertbundle":"/ca"}})", "", -1, "", false},
    {"PortBeyondInt", R"({"transport":{"address":"h","port":4294967296,"cacertbundle":"/ca"}})", "", -1, "", false},
    {"PortFarBelowInt", R"({"transport":{"address":"h","port":-1e300,"cacertbundle":"/ca"}})", "", -1, "", false},
    {"AddressNotText", R"({"transport":{"address":7,"port":1,"cacertbundle":"/ca"}})", "", -1, "", false},
    {"NoCaFile", R"({"transport":{"address":"h","port":8443}})", "h", 8443, "", true},
    {"CaFileNotText", R"({"transport":{"address":"h","port":8443,"cacertbundle":5}})", "h", 8443, "", true},
    {"NotJson", "transport: h", "", -1, "", true},
    {"TopLevelArray", R"([{"transport":{"address":"h","port":1,"cacertbundle":"/ca"}}])", "", -1, "", true},
};

TEST(TransportSettings, Load) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  const json seen = home.run([&] {
    json results = json::array();
    for (const LoadCase& c : kLoadCases) {
      // The cases share one home, so the file of the case before must go first; "NoFile" would
      // otherwise load whatever an earlier case left behind.
      fs::remove(home.configFile());
      RecordingLog log;
      // Constructed before the file is written, because the constructor makes the directory the
      // file lies in.
      CLibConfig config(&log);
      if (c.content != nullptr) writeFile(home.configFile(), c.content);
      config.LoadConfig();
      results.push_back(
          {{"address", config.m_address}, {"port", config.m_port}, {"ca", config.m_caFile}, {"lines", lines(log)}});
    }
    return results;
  });
  // Fatal on purpose: the loop below indexes a const json array, which has no bounds check of its
  // own.
  ASSERT_EQ(seen.size(), std::size(kLoadCases));
  for (size_t i = 0; i < std::size(kLoadCases); ++i) {
    const LoadCase& c = kLoadCases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seen[i]["address"], c.address);
    EXPECT_EQ(seen[i]["port"], c.port);
    EXPECT_EQ(seen[i]["ca"], c.caFile);
    EXPECT_EQ(seen[i]["lines"], c.failure ? json::array({{50, kParseFailure}}) : json::array());
  }
}

// Loading again after the file lost its "transport" object forgets the settings.
TEST(TransportSettings, TransportGoneOnReload) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  const json seen = home.run([&] {
    RecordingLog log;
    // One object loads twice. The "NoTransport" case starts from a fresh object, whose defaults
    // would hide a LoadConfig that leaves old values standing; here the second load has to put
    // back "", -1 and "".
    CLibConfig config(&log);
    writeFile(home.configFile(), R"({"transport":{"address":"h","port":1,"cacertbundle":"/ca"}})");
    config.LoadConfig();
    writeFile(home.configFile(), R"({"logging":{"enabled":false}})");
    config.LoadConfig();
    return json{config.m_address, config.m_port, config.m_caFile};
  });
  EXPECT_EQ(seen, json({"", -1, ""}));
}

// A file before the save, the three settings to store, and what must be there afterwards. For a
// save that fails, "after" stays empty and the file must still hold the text of "before", byte for
// byte.
struct SaveCase {
  const char* name;
  const char* before;  // null: no file
  std::string address;
  int port;
  std::string caFile;
  bool saved;
  std::optional<std::string> after;  // none: the file as before
  std::vector<std::string> lines;    // logged at level 50
};

// Holds settings the dialog does not edit, both beside "transport" and inside it (vid, pid,
// usagePage), which a save must keep, and old network values, which it must overwrite or remove.
const char* const kOtherSettings = R"({
    "keytimeout": 65000,
    "logging": {"enabled": true, "logfile": "/tmp/vexor.log", "loglevel": 20},
    "timeout": 12000,
    "transport": {"vid": 1155, "pid": 41644, "usagePage": 65280, "address": "old.example", "port": 1,
                  "cacertbundle": "/old.pem"}
})";

// kOtherSettings as saved, up to the "transport" object.
const std::string kOtherSettingsSaved =
    "{\n"
    "    \"keytimeout\": 65000,\n"
    "    \"logging\": {\n"
    "        \"enabled\": true,\n"
    "        \"logfile\": \"/tmp/vexor.log\",\n"
    "        \"loglevel\": 20\n"
    "    },\n"
    "    \"timeout\": 12000,\n";

// Must stay below kOtherSettingsSaved: both are initialised at run time, in the order they stand
// in this file. The expected texts list keys alphabetically because nlohmann::json sorts them. An
// empty address removes address, port and cacertbundle even when the case sets a port and a CA
// file, while an empty CA file beside an address is written as "". "AddressNotUtf8" fails since
// the byte 0xff cannot occur in UTF-8 and so cannot be written as JSON.
const SaveCase kSaveCases[] = {
    {"NewFile",
     nullptr,
     "daemon.example",
     4433,
     "/etc/vexor/ca.pem",
     true,
     "{\n"
     "    \"transport\": {\n"
     "        \"address\": \"daemon.example\",\n"
     "        \"cacertbundle\": \"/etc/vexor/ca.pem\",\n"
     "        \"port\": 4433\n"
     "    }\n"
     "}\n",
     {}},
    {"KeepsOtherSettings",
     kOtherSettings,
     "daemon.example",
     4433,
     "",
     true,
     kOtherSettingsSaved + "    \"transport\": {\n"
                           "        \"address\": \"daemon.example\",\n"
                           "        \"cacertbundle\": \"\",\n"
                           "        \"pid\": 41644,\n"
                           "        \"port\": 4433,\n"
                           "        \"usagePage\": 65280,\n"
                           "        \"vid\": 1155\n"
                           "    }\n"
                           "}\n",
     {}},
    {"EmptyAddressKeepsTheUsbFilters",
     kOtherSettings,
     "",
     4433,
     "/ca.pem",
     true,
     kOtherSettingsSaved + "    \"transport\": {\n"
                           "        \"pid\": 41644,\n"
                           "        \"usagePage\": 65280,\n"
                           "        \"vid\": 1155\n"
                           "    }\n"
                           "}\n",
     {}},
    {"EmptyAddressWithoutTransport", R"({"timeout": 9000})", "", -1, "", true, "{\n    \"timeout\": 9000\n}\n", {}},
    {"EmptyAddressWithoutFile", nullptr, "", -1, "", true, "{}\n", {}},
    {"TopLevelNotAnObject",
     "[1, 2]",
     "daemon.example",
     4433,
     "/ca.pem",
     false,
     std::nullopt,
     {kParseFailure, kSaveFailure}},
    {"TransportNotAnObject",
     R"({"transport": "usb"})",
     "daemon.example",
     4433,
     "/ca.pem",
     false,
     std::nullopt,
     {kSaveFailure}},
    // A file that cannot be read is never replaced unasked.
    {"NotJson", "transport: h", "daemon.example", 4433, "/ca.pem", false, std::nullopt, {kParseFailure, kSaveFailure}},
    {"NotJsonWithoutAddress",
     "{\"transport\": {\"vid\": 1155}",
     "",
     -1,
     "",
     false,
     std::nullopt,
     {kParseFailure, kSaveFailure}},
    {"AddressNotUtf8", kOtherSettings, "daemon\xff.example", 4433, "/ca.pem", false, std::nullopt, {kSaveFailure}},
};

TEST(TransportSettings, Save) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  const json seen = home.run([&] {
    json results = json::array();
    // The first case has no file, so its CLibConfig makes the directory before a later case writes
    // into it. Keep a case without a file in front.
    for (const SaveCase& c : kSaveCases) {
      fs::remove(home.configFile());
      if (c.before != nullptr) writeFile(home.configFile(), c.before);
      RecordingLog log;
      CLibConfig config(&log);
      // LoadConfig sets the three fields itself, so the values of the case go in after it. It also
      // logs the parse failure that comes before the save failure in the expected lines.
      config.LoadConfig();
      config.m_address = c.address;
      config.m_port = c.port;
      config.m_caFile = c.caFile;
      const bool saved = config.SaveConfig();
      // Lists the whole directory after the save, so a leftover file under any name shows up.
      json entries = json::array();
      for (const auto& entry : fs::directory_iterator(home.configDir()))
        entries.push_back(entry.path().filename().string());
      results.push_back({{"saved", saved},
                         {"after", fs::exists(home.configFile()) ? json(fileText(home.configFile())) : json()},
                         {"entries", entries},
                         {"lines", lines(log)}});
    }
    return results;
  });
  ASSERT_EQ(seen.size(), std::size(kSaveCases));
  for (size_t i = 0; i < std::size(kSaveCases); ++i) {
    const SaveCase& c = kSaveCases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seen[i]["saved"], c.saved);
    // Three steps: the text given in the case, else the text from before, else null for no file.
    // "NotJson" gives no text, so "transport: h" is expected unchanged.
    const json after = c.after ? json(*c.after) : c.before != nullptr ? json(c.before) : json();
    EXPECT_EQ(seen[i]["after"], after);
    // Nothing but the file: no temporary file left behind.
    EXPECT_EQ(seen[i]["entries"], after.is_null() ? json::array() : json::array({"vexorconfig.json"}));
    json expectedLines = json::array();
    for (const std::string& line : c.lines) expectedLines.push_back({50, line});
    EXPECT_EQ(seen[i]["lines"], expectedLines);
  }
}

// A file that is there but cannot be read as a JSON object is replaced, by a
// file with only the settings, once the owner lets it; a file that cannot be
// read at all counts as such a file.
TEST(TransportSettings, AnUnreadableFileIsReplacedOnlyWhenAllowed) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  // The values 0 to 3 also index the results further down, so the loop has to visit the kinds in
  // this order.
  enum Kind { NotJson, NotAnObject, TooLarge, Directory };
  const json seen = home.run([&] {
    json results = json::array();
    for (Kind kind : {NotJson, NotAnObject, TooLarge, Directory}) {
      RecordingLog log;
      CLibConfig config(&log);  // makes the directory
      fs::remove_all(home.configFile());
      if (kind == Directory) {
        fs::create_directory(home.configFile());
      } else {
        writeFile(home.configFile(), kind == NotJson ? "{\"transport\": {\"vid\": 1155}" : "[1, 2]");
        // Pads the text with zero bytes to 1048577 bytes, one more than the 1048576 named in the
        // expected message.
        if (kind == TooLarge) fs::resize_file(home.configFile(), 1024 * 1024 + 1);
      }
      config.LoadConfig();
      // Asked between loading and allowing the replacement, so that it shows what LoadConfig
      // found.
      const bool unreadable = config.bUnreadable();
      // This call makes the difference to the "NotJson" and "TopLevelNotAnObject" save cases,
      // where the same kind of file makes SaveConfig return false.
      config.vReplaceUnreadable();
      config.m_address = "daemon.example";
      config.m_port = 4433;
      config.m_caFile = "/ca.pem";
      const bool saved = config.SaveConfig();
      results.push_back({unreadable, saved, kind == Directory ? "" : fileText(home.configFile()), lines(log)});
    }
    return results;
  });
  // There is no "vid" here although the broken text contained one: nothing of an unreadable file
  // is carried over.
  const std::string replaced =
      "{\n    \"transport\": {\n        \"address\": \"daemon.example\",\n        \"cacertbundle\": \"/ca.pem\",\n"
      "        \"port\": 4433\n    }\n}\n";
  const json parseFailure = json::array({{50, kParseFailure}});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[NotJson], json({true, true, replaced, parseFailure}));
  EXPECT_EQ(seen[NotAnObject], json({true, true, replaced, parseFailure}));
  EXPECT_EQ(seen[TooLarge],
            json({true,
                  true,
                  replaced,
                  {{50, home.configFile() + ": it is larger than 1048576 bytes"}, {50, kParseFailure}}}));
  // A directory in the file's place cannot be replaced by a file.
  EXPECT_EQ(seen[Directory][0], true);
  // Index 1 is the result of SaveConfig and index 3 the log, of which only the first line is
  // compared.
  EXPECT_EQ(seen[Directory][1], false);
  EXPECT_EQ(seen[Directory][3][0], json({50, home.configFile() + ": it is a directory, not a regular file"}));
}

TEST(TransportSettings, SavedSettingsLoadAgain) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  const json seen = home.run([] {
    RecordingLog log;
    {
      CLibConfig config(&log);
      config.LoadConfig();
      config.m_address = "192.0.2.7";
      // The highest port number there is; the path below has a space in it.
      config.m_port = 65535;
      config.m_caFile = "/home/someone/Ca Bundle.pem";
      if (!config.SaveConfig()) return json("not saved");
    }
    // A second object starts with empty fields, so the values it reports can only come from the
    // file.
    CLibConfig again(&log);
    again.LoadConfig();
    return json{again.m_address, again.m_port, again.m_caFile, lines(log)};
  });
  EXPECT_EQ(seen, json({"192.0.2.7", 65535, "/home/someone/Ca Bundle.pem", json::array()}));
}

TEST(TransportSettings, SaveKeepsTheFileMode) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  const json seen = home.run([&] {
    RecordingLog log;
    CLibConfig config(&log);
    writeFile(home.configFile(), "{}");
    // Set explicitly, so the mode does not depend on the umask. A save that put a new file in
    // place of the old one without copying its mode would show up here.
    chmod(home.configFile().c_str(), 0600);
    config.LoadConfig();
    config.m_address = "h";
    const bool saved = config.SaveConfig();
    struct stat info;
    stat(home.configFile().c_str(), &info);
    return json{saved, info.st_mode & 07777};
  });
  // JSON has no octal numbers, so a failure message shows 0600 as 384.
  EXPECT_EQ(seen, json({true, 0600}));
}

// Without a ".vexor" directory (here a file of that name is in the way) the
// file cannot be opened: false, nothing logged.
TEST(TransportSettings, DirectoryThatCannotBeMade) {
  SKIP_UNLESS_ROOT();
  ChildHome home;
  writeFile(home.configDir(), "not a directory");
  // Readable and writable for the child's user, so what stops the save is that the path is a file,
  // not a lack of rights.
  chmod(home.configDir().c_str(), 0666);
  const json seen = home.run([] {
    RecordingLog log;
    CLibConfig config(&log);
    config.LoadConfig();
    config.m_address = "h";
    return json{config.SaveConfig(), lines(log)};
  });
  EXPECT_EQ(seen, json({false, json::array()}));
  EXPECT_EQ(fileText(home.configDir()), "not a directory");
}

}  // namespace
