#include "host/drive/DriveAddress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/drive/DriveError.h"
#include "host/drive/DriveFactory.h"
#include "tests/drive/AddressComplaint.h"

namespace corvane::host {
namespace {

using testing::AllOf;
using testing::HasSubstr;

TEST(ParseSizeBytes, KnowsBinaryUnits) {
  EXPECT_EQ(parseSizeBytes("0"), 0U);
  EXPECT_EQ(parseSizeBytes("4096"), 4096U);
  EXPECT_EQ(parseSizeBytes("1k"), 1024U);
  EXPECT_EQ(parseSizeBytes("3M"), uint64_t{3} << 20);
  EXPECT_EQ(parseSizeBytes("2g"), uint64_t{2} << 30);
  EXPECT_EQ(parseSizeBytes("1T"), uint64_t{1} << 40);
  EXPECT_EQ(parseSizeBytes("18446744073709551615"), ~uint64_t{0});
}

TEST(ParseSizeBytes, RefusesEverythingElse) {
  for (const char* text : {"", "k", "-1", "1.5g", "1x", "1kk", " 1", "0x10", "18446744073709551616", "16777216t"}) {
    EXPECT_EQ(parseSizeBytes(text), std::nullopt) << text;
  }
}

TEST(DriveAddress, IsTakenApart) {
  DriveAddress address("file:a/b=c.img,size=1m,block=4096");
  EXPECT_EQ(address.scheme(), "file");
  EXPECT_EQ(address.target(), "a/b=c.img");
  EXPECT_EQ(address.sizeBytes("size"), uint64_t{1} << 20);
  EXPECT_EQ(address.number("block", 512, 1, 9999), 4096U);
  EXPECT_EQ(address.number("depth", 7, 1, 9), 7U);
  EXPECT_EQ(address.word("engine", {"auto", "threads"}), "auto");
  EXPECT_NO_THROW(address.checkAllTaken());
}

TEST(DriveAddress, APasswordMayHaveCommas) {
  DriveAddress address("iscsi://user%a,b=c@host/target/1,connect=3");
  EXPECT_EQ(address.target(), "//user%a,b=c@host/target/1");
  EXPECT_EQ(address.number("connect", 10, 1, 99), 3U);
  EXPECT_NO_THROW(address.checkAllTaken());
}

TEST(MaskedAddress, ShowsNoPassword) {
  EXPECT_EQ(maskedAddress("iscsi://user%secret@host/target/1,connect=3"), "iscsi://user%***@host/target/1,connect=3");
  EXPECT_EQ(maskedAddress("iscsi://user%s/e,c@r%t@host/target/1"), "iscsi://user%***@host/target/1");
  EXPECT_EQ(maskedAddress("iscsi://iqn.2026-01.example:me%secret@host/t/1"),
            "iscsi://iqn.2026-01.example:me%***@host/t/1");
  EXPECT_EQ(maskedAddress(maskedAddress("iscsi://user%secret@host/t/1")), "iscsi://user%***@host/t/1");
}

TEST(MaskedAddress, ShowsNoneInWrongAddressesEither) {
  EXPECT_EQ(maskedAddress("iscsi://user:secret@host/target/1"), "iscsi://user:***@host/target/1");
  EXPECT_EQ(maskedAddress("iscsi://user%secret/target/1"), "iscsi://user%***/target/1");
  EXPECT_EQ(maskedAddress("iscsi://user%secret"), "iscsi://user%***");
  EXPECT_EQ(maskedAddress("iscsi:user%secret@host/target/1"), "iscsi:user%***@host/target/1");
  EXPECT_EQ(maskedAddress("isci://user%secret@host/target/1"), "isci://user%***@host/target/1");
  EXPECT_EQ(maskedAddress("user%secret@host/target/1"), "user%***@host/target/1");
  EXPECT_THAT(complaint("isci://user%secret@host/target/1,a"), testing::Not(HasSubstr("secret")));
  EXPECT_THAT(complaint("user%secret@host/target/1"), testing::Not(HasSubstr("secret")));
}

TEST(MaskedAddress, LeavesEverythingElseAsItIs) {
  for (const char* text : {"sim:1g,seed=5", "file:/tmp/a%b@c", "file://tmp/a%b@c", "/dev/disk/by-path/a%b@c",
                           "iscsi://host/target/1", "iscsi://[fe80::1%eth0]:3260/target/1", "iscsi://host/iqn%3Ax/1",
                           "iscsi://user@host:3260/target/1", "iscsi://iqn.2026-01.example:me@host/t/1", ""}) {
    EXPECT_EQ(maskedAddress(text), text);
  }
}

TEST(DriveAddress, ASimulatedDriveMayHaveKeysOnly) {
  DriveAddress address("sim:seed=5");
  EXPECT_EQ(address.target(), "");
  EXPECT_EQ(address.number("seed", 1, 0, 99), 5U);
}

TEST(DriveAddress, ComplaintsNameTheAddressThePieceAndTheRemedy) {
  EXPECT_THAT(complaint("disk.img"), AllOf(HasSubstr("'disk.img'"), HasSubstr("no kind"), HasSubstr("file:PATH")));
  EXPECT_THAT(complaint("nfs:x"), AllOf(HasSubstr("'nfs:'"), HasSubstr("block:, file:, iscsi:, nvme:, sg: and sim:")));
  EXPECT_THAT(complaint("sim:1g,colour=red"), AllOf(HasSubstr("'colour'"), HasSubstr("block, pi, exponent")));
  EXPECT_THAT(complaint("sim:1g,block"), AllOf(HasSubstr("'block'"), HasSubstr("key=value")));
  EXPECT_THAT(complaint("sim:1g,block=513"), AllOf(HasSubstr("block=513"), HasSubstr("512, 1024, 2048, 4096")));
  EXPECT_THAT(complaint("sim:1g,depth=0"), AllOf(HasSubstr("depth=0"), HasSubstr("from 1 to 1024")));
  EXPECT_THAT(complaint("sim:1g,seed=x"), AllOf(HasSubstr("seed=x"), HasSubstr("whole number")));
  EXPECT_THAT(complaint("sim:1g,pi=8,pi=0"), AllOf(HasSubstr("'pi'"), HasSubstr("twice")));
  EXPECT_THAT(complaint("sim:lots"), AllOf(HasSubstr("'lots'"), HasSubstr("as in 1g")));
  EXPECT_THAT(complaint("sim:0"), HasSubstr("'0'"));
  EXPECT_THAT(complaint("sim:1000"), AllOf(HasSubstr("1000 bytes"), HasSubstr("choose a multiple, such as 512")));
  EXPECT_THAT(complaint("sim:100"), HasSubstr("choose a multiple, such as 512"));
  EXPECT_THAT(complaint("file:"), AllOf(HasSubstr("no file"), HasSubstr("file:PATH")));
  EXPECT_THAT(complaint("file:x,size=big"), AllOf(HasSubstr("size=big"), HasSubstr("256m")));
  EXPECT_THAT(complaint("file:x,engine=fast"), HasSubstr("auto, uring, threads"));
  EXPECT_THAT(complaint("file:x,direct=yes"), HasSubstr("auto, on, off"));
}

TEST(DriveAddress, HelpNamesEveryKey) {
  const std::string help = driveAddressHelp();
  for (const char* key : {"size=", "block=", "pi=", "exponent=", "direct=", "engine=", "cache=", "depth=", "seed="}) {
    EXPECT_THAT(help, HasSubstr(key));
  }
}

}  // namespace
}  // namespace corvane::host
