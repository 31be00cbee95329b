// The files that every program shares about a device (its lock file when
// its path is no file, its room) lie in a folder every user can write.
// Another local user who puts something else at their names first (a named
// pipe, a link, a directory, or a room of their own, which those who may use
// the device cannot trust) makes the device unusable for the others,
// as holding its lock would, but hangs no call and turns no check off: the
// call fails by its time-out at the latest, says why in the log, and works
// again once the name is free.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "framed_simulator.h"
#include "p11.h"
#include "shared_names.h"
#include "test_framing.h"
#include "tools.h"

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// A room of the other user's is a regular file that this user may write
// (as every user may), or one that only its owner, who may not use the
// device, may write.
enum class EPlant { Fifo, Symlink, Directory, RoomForEveryone, OwnersRoom };

struct TPlantCase {
  const char* name;
  EPlant plant;
  const char* suffix;  // ".lock" or ".room"
  bool bPathIsAFile;   // else the device's path is no file, and its lock is the lock file
};

void PrintTo(const TPlantCase& c, std::ostream* out) { *out << c.name; }

// Made by another user, as that user would.
void plant(EPlant kind, const std::string& at) {
  switch (kind) {
    case EPlant::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
      break;
    case EPlant::Symlink:
      ASSERT_EQ(::symlink("/etc/passwd", at.c_str()), 0) << at;
      break;
    case EPlant::Directory:
      ASSERT_EQ(::mkdir(at.c_str(), 0700), 0) << at;
      break;
    case EPlant::RoomForEveryone:
    case EPlant::OwnersRoom: {
      const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0) << at;
      ASSERT_EQ(::fchmod(fd, kind == EPlant::RoomForEveryone ? 0666 : 0644), 0) << at;
      ::close(fd);
      break;
    }
  }
  ASSERT_EQ(::lchown(at.c_str(), kOtherUser, kOtherUser), 0) << at;
}

const TPlantCase kCases[] = {
    {"FifoAtTheLockFile", EPlant::Fifo, ".lock", false},
    {"SymlinkAtTheLockFile", EPlant::Symlink, ".lock", false},
    {"DirectoryAtTheLockFile", EPlant::Directory, ".lock", false},
    {"FifoAtTheRoom", EPlant::Fifo, ".room", true},
    {"SymlinkAtTheRoom", EPlant::Symlink, ".room", true},
    {"RoomForEveryUser", EPlant::RoomForEveryone, ".room", true},
    {"RoomOfAUserWhoMayNotUseTheDevice", EPlant::OwnersRoom, ".room", true},
};

class PlantedFile : public ::testing::TestWithParam<TPlantCase> {};

TEST_P(PlantedFile, HangsNoCallAndIsSaid) {
  const TPlantCase& c = GetParam();
  if (testing_support::testFraming() == testing_support::Framing::Tls)
    GTEST_SKIP() << "a TLS connection is one program's own: no lock, and its room is optional";
  if (testing_support::testFraming() == testing_support::Framing::U2fHid && std::string(c.suffix) == ".room")
    GTEST_SKIP() << "over U2FHID the room only keeps sessions of ended programs: a call goes on without it";
  devsim::DeviceSpec device = testing_support::defaultDevice();
  if (!c.bPathIsAFile) device.path = "planted-" + std::to_string(::getpid());
  testing_support::FramedSimulator rig(testing_support::testFraming(), device,
                                       {{"logging", {{"enabled", true}, {"loglevel", 40}, {"logfile", "module.log"}}},
                                        {"timeout", 3000}});
  const std::string path = rig.sim().path(rig.name());
  const std::string planted = devsim::usbSharedFile(path, device.serial, c.suffix);
  std::filesystem::remove_all(planted);
  ASSERT_NO_FATAL_FAILURE(plant(c.plant, planted));

  // An outside client lists the slots and ends.
  const testing_support::ToolRun listing =
      testing_support::runTool("timeout 60 pkcs11-tool --module " + testing_support::modulePath() + " -L");
  EXPECT_NE(listing.status, 124 << 8) << "it hung";
  EXPECT_EQ(listing.status, 0) << listing.output;
  {
    testing_support::Initialized init;
    CK_TOKEN_INFO info;
    EXPECT_NE(C_GetTokenInfo(0, &info), CKR_OK);
  }
  const std::string log = rig.dir().read("module.log");
  EXPECT_NE(log.find(planted), std::string::npos) << log;

  std::filesystem::remove_all(planted);
  testing_support::Initialized init;
  CK_TOKEN_INFO info;
  EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  std::filesystem::remove(devsim::usbSharedFile(path, device.serial, ".lock"));
  std::filesystem::remove(devsim::usbSharedFile(path, device.serial, ".room"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TPlantCase>& info) { return std::string(info.param.name); });

}  // namespace
