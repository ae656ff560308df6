// What a newcomer gets wrong when he points a test at a real drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/RunningProgram.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TgtTarget.h"

namespace corvane::host {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ProgramEnd;
using testing::runCorvane;
using ::testing::StartsWith;
using tests::LoopDevice;
using tests::TempFolder;
using tests::TgtTarget;

constexpr uint64_t fileBytes = uint64_t{8} << 20;
const std::string password = "longsecret12";

/// A port of 127.0.0.1 at which somebody listens and never says a word; or nobody any more.
class DumbPort {
 public:
  explicit DumbPort(bool listens) : place_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t bytes = sizeof name;
    if (bind(place_, reinterpret_cast<sockaddr*>(&name), bytes) != 0 ||
        getsockname(place_, reinterpret_cast<sockaddr*>(&name), &bytes) != 0 || (listens && listen(place_, 4) != 0)) {
      throw std::runtime_error("no port of 127.0.0.1 could be had");
    }
    portal_ = "127.0.0.1:" + std::to_string(ntohs(name.sin_port));
  }
  ~DumbPort() { close(place_); }
  DumbPort(const DumbPort&) = delete;
  DumbPort& operator=(const DumbPort&) = delete;

  const std::string& portal() const { return portal_; }

 private:
  int place_;
  std::string portal_;
};

/// Looks after the files behind the drives and the folder in which the program runs.
class WrongDriveTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, uint64_t bytes = fileBytes) {
    const std::string path = files / name;
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
    before[path] = tests::readFile(path);
    return path;
  }

  /// One line that has every one of the pieces, and nothing written.
  void expectRefusal(const ProgramEnd& end, int status, const std::vector<std::string>& pieces) const {
    EXPECT_EQ(end.status, status) << end.err;
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
    EXPECT_THAT(end.err, StartsWith("corvane: "));
    EXPECT_THAT(end.err, HasSubstr("; ")) << "there is no remedy";
    for (const std::string& piece : pieces) {
      EXPECT_THAT(end.err, HasSubstr(piece));
    }
    EXPECT_THAT(folder.content(), IsEmpty());
    for (const auto& [path, content] : before) {
      EXPECT_TRUE(tests::readFile(path) == content) << path << " has changed";
    }
  }

  void expectRefusal(int status, const std::string& address, const std::vector<std::string>& more,
                     const std::vector<std::string>& pieces) const {
    SCOPED_TRACE(address);
    std::vector<std::string> words{"run", "--drive", address, "--commands", "500", "--seed", "1"};
    words.insert(words.end(), more.begin(), more.end());
    expectRefusal(runCorvane(folder, words), status, pieces);
  }

  TempFolder files;
  TempFolder folder;
  std::map<std::string, std::string> before;
};

TEST_F(WrongDriveTest, AUrlThatIsWrongByItselfIsRefusedWithAnExample) {
  const std::string example = "as in iscsi://127.0.0.1:3260/iqn.2026-01.example:disk/1";
  const std::vector<std::pair<std::string, std::string>> urls{
      {"iscsi:127.0.0.1/iqn.x:disk/1", "'//' has to follow 'iscsi:'"},
      {"iscsi://127.0.0.1/iqn.x:disk", "host, target and LUN with '/' between them"},
      {"iscsi://127.0.0.1/iqn.x:disk/one", "'one' is no LUN, which is a number from 0 to 16383"},
      {"iscsi://127.0.0.1:99999/iqn.x:disk/1", "'99999' is no port"},
      {"iscsi:///iqn.x:disk/1", "'' is no host"},
      {"iscsi://::1/iqn.x:disk/1", "an IPv6 address stands in [ ]"},
      {"iscsi://joe:secret@127.0.0.1/iqn.x:disk/1", "'%' and not ':' stands between user and password"}};
  for (const auto& [url, fault] : urls) {
    expectRefusal(2, url, {}, {"--drive: drive address 'iscsi:", fault, example});
  }
  expectRefusal(2, "iscsi://joe@127.0.0.1/iqn.x:disk/1", {},
                {"the password of user 'joe' is missing", "user%password@host, or set LIBISCSI_CHAP_PASSWORD"});
  expectRefusal(2, "iscsi://127.0.0.1/iqn.x:disk/1,recconect=3", {},
                {"'recconect' is not a key of 'iscsi:' addresses", "it takes initiator, connect, reconnect"});
}

TEST_F(WrongDriveTest, APortalThatRefusesIsNamed) {
  const DumbPort nobody(false);
  expectRefusal(3, "iscsi://" + nobody.portal() + "/iqn.x:disk/1", {},
                {"iSCSI portal " + nobody.portal() + " cannot be reached: Connection refused",
                 "check host and port, and whether the target runs"});
}

TEST_F(WrongDriveTest, APortalThatNeverAnswersIsNamedInTime) {
  const DumbPort silent(true);
  const auto began = std::chrono::steady_clock::now();
  expectRefusal(3, "iscsi://" + silent.portal() + "/iqn.x:disk/1,connect=1", {},
                {"iSCSI portal " + silent.portal(), "does not answer to the login within 1 s", "connect="});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

TEST_F(WrongDriveTest, AHostThatNobodyKnowsIsNamed) {
  expectRefusal(
      3, "iscsi://no.such.host.invalid/iqn.x:disk/1", {},
      {"no.such.host.invalid:3260 cannot be reached: nobody knows a host of that name", "check the host's name"});
}

TEST_F(WrongDriveTest, APathThatLeadsToNoDriveIsNamed) {
  const std::string regular = file("regular.img");
  const std::string lsblk = "name a block device, such as one that 'lsblk -p' lists";
  expectRefusal(3, "/dev/nosuch", {}, {"block device '/dev/nosuch' does not exist", lsblk});
  expectRefusal(3, "/dev/zero", {}, {"block device '/dev/zero' is a character device", lsblk});
  expectRefusal(3, "/tmp", {}, {"block device '/tmp' is a folder", lsblk});
  expectRefusal(3, regular, {}, {"'" + regular + "' is a regular file", "write 'file:" + regular + "'"});
  expectRefusal(3, "file:/dev/zero", {}, {"file '/dev/zero' is a character device", "name a regular file"});
  expectRefusal(3, "sg:/dev/zero", {}, {"SCSI device '/dev/zero' is not a SCSI generic device", "/dev/sg0"});
  expectRefusal(3, "sg:/dev/sg999", {}, {"SCSI device '/dev/sg999' cannot be opened", "whether the module sg is"});
  expectRefusal(3, "nvme:/dev/zero", {}, {"NVMe device '/dev/zero' is not an NVMe namespace", "nvme:/dev/nvme0n1"});
  expectRefusal(3, "nvme:/dev/nvme99n1", {}, {"NVMe device '/dev/nvme99n1' cannot be opened", "/dev/nvme0n1"});
}

/// Block devices of both usual block sizes, and one that cannot be written.
class WrongLoopDeviceTest : public WrongDriveTest {
 protected:
  void SetUp() override {
    if (const std::string missing = LoopDevice::missing(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    loop.emplace(file("loop.img"), fileBytes, 512);
    large.emplace(file("large.img"), fileBytes, 4096);
    readOnly.emplace(file("read-only.img"), fileBytes, 512, true);
  }

  std::optional<LoopDevice> loop;
  std::optional<LoopDevice> large;
  std::optional<LoopDevice> readOnly;
};

TEST_F(WrongLoopDeviceTest, ThatCannotBeWrittenIsRefused) {
  expectRefusal(3, readOnly->path(), {},
                {"block device '" + readOnly->path() + "' is read-only", "name one that can be written"});
}

TEST_F(WrongLoopDeviceTest, IsNoFileAndNoGenericDevice) {
  expectRefusal(3, "file:" + loop->path(), {}, {"is a block device", "write 'block:" + loop->path() + "'"});
  expectRefusal(3, "sg:" + loop->path(), {}, {"is not a SCSI generic device"});
  expectRefusal(3, "nvme:" + loop->path(), {}, {"is not an NVMe namespace"});
}

TEST_F(WrongLoopDeviceTest, ThatIsSmallerThanTheRangeSaysHowBigItIs) {
  const std::string path = loop->path();
  const std::string behind = "ends behind the drive's 16384 blocks; choose an end of at most that";
  expectRefusal(2, path, {"--range", "0..20000"}, {"--range: the LBA range 0..20000 " + behind});
  expectRefusal(2, path, {"--size", "9m"}, {"--size: the LBA range 0..18432 " + behind});
  expectRefusal(2, path, {"--range", "16384.."},
                {"--range: the LBA range 16384.. begins behind the drive's 16384 blocks; choose a start below that"});
}

TEST_F(WrongLoopDeviceTest, WithLargeBlocksSaysWhatDoesNotFit) {
  const std::string path = large->path();
  expectRefusal(2, path, {"--range", "0..8", "--xfer", "1..64"},
                {"the LBA range 0..8 has no room for a command over 64 LBAs of 4096 bytes", "shorten the transfers"});
  expectRefusal(2, path, {"--size", "16k"},
                {"--size: the LBA range 0..4 has no room for a command over 8 LBAs of 4096"});
  expectRefusal(2, path, {"--xfer", "3000"}, {"--xfer: the LBA range 0..2048", "shorten the transfers"});
  expectRefusal(2, path, {"--xfer", "1..64", "--set", "Bucket Count=32"},
                {"--xfer: transfers of 64 blocks", "set \"Bucket Count\" above that (it is 32)"});
}

TEST_F(WrongLoopDeviceTest, ThatIsNamedTwiceIsRefusedHoweverItIsSpelt) {
  std::filesystem::create_symlink(loop->path(), files / "link");
  for (const std::string& again : {loop->path(), "block:" + loop->path(), loop->path() + ",trim=off",
                                   "/dev/../dev/" + loop->path().substr(5), std::string(files / "link")}) {
    expectRefusal(2, loop->path(), {"--drive", again, "--overwrite"},
                  {"is named twice, and two threads would", "name it once"});
  }
}

TEST_F(WrongLoopDeviceTest, HasNoKeysOfOtherKindsOfDrives) {
  for (const char* key : {"pi=8", "size=4m", "block=4096", "vendor=admin"}) {
    const std::string name = std::string(key).substr(0, std::string(key).find('='));
    expectRefusal(2, loop->path() + "," + key, {},
                  {"'" + name + "' is not a key of 'block:' addresses", "it takes trim, engine"});
  }
  expectRefusal(2, loop->path() + ",trim=yes", {}, {"trim=yes is not known; it takes auto, punch, zero, discard, off"});
  expectRefusal(2, loop->path() + ",engine=aio", {}, {"engine=aio is not known; it takes auto, uring, threads"});
}

TEST_F(WrongLoopDeviceTest, ThatDoesNotOfferWhatTheTestNeedsSaysSoFirst) {
  const auto lacks = [&](const std::string& address, const std::vector<std::string>& words, const std::string& what) {
    expectRefusal(3, address, words,
                  {"corvane: drive '" + address + "' does not offer " + what +
                   "; leave that out or use another drive; it is: block device " + loop->path()});
  };
  lacks(loop->path(), {"--commands-of", "write,atomic,read"}, "atomic writes");
  lacks(loop->path(), {"--power-toggle", "sync"}, "power toggle");
  lacks(loop->path(), {"--zone-reset-every", "100"}, "zone resets");
  lacks(loop->path() + ",trim=off", {"--commands-of", "write,trim,read"}, "trim");
}

TEST_F(WrongLoopDeviceTest, MayNotBeOpenedByJustAnybody) {
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  const auto asNobody = [&](const std::string& words) {
    const std::string line = "cd " + folder.path() + " && setpriv --reuid=65534 --regid=65534 --clear-groups " +
                             CORVANE_BINARY + " " + words;
    const tests::ShellEnd end = tests::runShell(line);
    return ProgramEnd{.status = end.status, .out = "", .err = end.out};
  };
  if (asNobody("--version").status != 0) {
    GTEST_SKIP() << "another user may not run the program where it is built";
  }
  const std::string remedy = "Permission denied; become root, or join the group that owns it";
  expectRefusal(asNobody("run --commands 500 --drive " + loop->path()), 3,
                {"block device '" + loop->path() + "' may not be opened for reading and writing: " + remedy});
  expectRefusal(asNobody("drives " + loop->path()), 3, {"may not be opened for reading: " + remedy});
  expectRefusal(asNobody("run --drive sim:16m --commands 500 --output " + files.path() + "/out"), 2,
                {"--output '" + files.path() + "/out' cannot be created: Permission denied",
                 "name a folder that can be written to"});
}

/// Units of a target that everybody may use, and one of a target that wants a password.
class WrongIscsiUnitTest : public WrongDriveTest {
 protected:
  void SetUp() override {
    if (const std::string missing = TgtTarget::missing(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    target.emplace(std::vector<tests::TgtUnit>{{.file = file("unit1.img")},
                                               {.file = file("unit2.img"), .blockSize = 4096, .thin = false},
                                               {.file = file("unit3.img"), .thin = false, .readOnly = true}});
  }

  std::string portal() const { return "127.0.0.1:" + std::to_string(target->port()); }
  /// "iSCSI 127.0.0.1:PORT IQN LUN 1"
  std::string unit(uint32_t lun) const {
    return "iSCSI " + portal() + " " + target->name() + " LUN " + std::to_string(lun);
  }

  std::optional<TgtTarget> target;
};

TEST_F(WrongIscsiUnitTest, MayBeLookedAtBeforeItIsTested) {
  const ProgramEnd end = runCorvane(folder, {"drives", target->address(2)});
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
  EXPECT_THAT(end.out, StartsWith(unit(2) + ", "));
  EXPECT_THAT(end.out, HasSubstr("capacity              2,048 blocks, 8 MiB\n"));
  EXPECT_THAT(end.out, HasSubstr("logical block         4096 bytes\n"));
  EXPECT_THAT(folder.content(), IsEmpty());
  for (const auto& [path, content] : before) {
    EXPECT_TRUE(tests::readFile(path) == content) << path << " has changed";
  }
}

TEST_F(WrongIscsiUnitTest, OfAnUnknownTargetOrWithAnUnknownNumberIsNamed) {
  expectRefusal(3, "iscsi://" + portal() + "/iqn.2026-01.corvane.test:disc/1", {},
                {"iSCSI portal " + portal() + " has no target 'iqn.2026-01.corvane.test:disc'", "correct its name"});
  expectRefusal(3, target->address(7), {},
                {"iSCSI target " + target->name() + " at " + portal() + " has no LUN 7", "name one that it has"});
  expectRefusal(3, target->address(0), {}, {unit(0) + ": it is a storage array's controller", "name a disk"});
}

TEST_F(WrongIscsiUnitTest, BehindAPasswordIsRefusedWithoutShowingIt) {
  const TgtTarget closed({{.file = file("closed.img")}}, "joe", password);
  const std::string rest = "127.0.0.1:" + std::to_string(closed.port()) + "/" + closed.name() + "/1";
  expectRefusal(3, "iscsi://" + rest, {}, {"wants to know who logs in", "put user%password@ in front of the host"});
  for (const std::string& who : {std::string("joe%wrongsecret1"), "jim%" + password}) {
    const std::string user = who.substr(0, 3);
    const ProgramEnd end = runCorvane(folder, {"run", "--commands", "500", "--drive", "iscsi://" + who + "@" + rest});
    expectRefusal(end, 3, {"does not accept user '" + user + "' with this password", "correct them"});
    EXPECT_THAT(end.err, Not(HasSubstr("secret")));
  }
}

TEST_F(WrongIscsiUnitTest, ThatCannotBeWrittenIsRefused) {
  expectRefusal(3, target->address(3), {}, {unit(3) + ": it is write-protected", "name one that can be written"});
}

TEST_F(WrongIscsiUnitTest, ThatIsSmallerThanTheRangeSaysHowBigItIs) {
  expectRefusal(2, target->address(), {"--range", "0..20000"},
                {"--range: the LBA range 0..20000 ends behind the drive's 16384 blocks"});
  expectRefusal(2, target->address(2), {"--size", "1g"}, {"--size: the LBA range 0..262144", "drive's 2048 blocks"});
}

TEST_F(WrongIscsiUnitTest, ThatLacksWhatAKeyDemandsNamesTheKey) {
  expectRefusal(3, target->address() + ",pi=on", {},
                {unit(1) + ": it is formatted without protection information", "leave pi=on out"});
  expectRefusal(3, target->address(2) + ",trim=unmap", {}, {unit(2) + ": it cannot be trimmed so", "leave trim= out"});
  expectRefusal(3, target->address(2) + ",trim=writesame", {}, {unit(2) + ": it cannot be trimmed so", "leave trim="});
  expectRefusal(2, target->address() + ",pi=8", {}, {"pi=8 is not known; it takes off, on"});
}

TEST_F(WrongIscsiUnitTest, ThatDoesNotOfferWhatTheTestNeedsSaysSoFirst) {
  const auto lacks = [&](const std::string& address, const std::vector<std::string>& words, const std::string& what) {
    expectRefusal(3, address, words,
                  {"corvane: drive '" + address + "' does not offer " + what +
                   "; leave that out or use another drive; it is: " + unit(1)});
  };
  lacks(target->address(), {"--commands-of", "write,atomic,read"}, "atomic writes");
  lacks(target->address(), {"--power-toggle", "sync"}, "power toggle");
  lacks(target->address(), {"--invalidate-every", "100"}, "invalidation of ranges");
  lacks(target->address() + ",trim=off", {"--commands-of", "write,trim,read"}, "trim");
}

}  // namespace
}  // namespace corvane::host
