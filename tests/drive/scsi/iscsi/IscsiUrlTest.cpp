#include "host/drive/scsi/iscsi/IscsiUrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/drive/DriveError.h"

namespace corvane::host {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class IscsiUrlTest : public testing::Test {
 protected:
  IscsiUrlTest() { forget(); }
  ~IscsiUrlTest() override { forget(); }

  static void forget() {
    unsetenv("LIBISCSI_CHAP_USERNAME");
    unsetenv("LIBISCSI_CHAP_PASSWORD");
  }

  static IscsiUrl read(const std::string& text) { return parseIscsiUrl(DriveAddress(text)); }

  static std::string complaint(const std::string& text) {
    try {
      read(text);
    } catch (const DriveAddressError& error) {
      return error.what();
    }
    return "accepted";
  }
};

TEST_F(IscsiUrlTest, IsTakenApart) {
  const IscsiUrl url = read("iscsi://user%pass@192.0.2.1:3261/iqn.2026-01.example:disk/7,connect=3");
  EXPECT_EQ(url.user, "user");
  EXPECT_EQ(url.password, "pass");
  EXPECT_EQ(url.host, "192.0.2.1");
  EXPECT_EQ(url.port, 3261);
  EXPECT_EQ(url.portal(), "192.0.2.1:3261");
  EXPECT_EQ(url.target, "iqn.2026-01.example:disk");
  EXPECT_EQ(url.lun, 7U);
}

TEST_F(IscsiUrlTest, UserAndPortMayBeLeftOut) {
  const IscsiUrl url = read("iscsi://storage.example/eui.0123456789abcdef/0");
  EXPECT_EQ(url.portal(), "storage.example:3260");
  EXPECT_EQ(url.user, "");
  EXPECT_EQ(url.lun, 0U);
}

TEST_F(IscsiUrlTest, AnAddressOfVersion6StandsInBrackets) {
  EXPECT_EQ(read("iscsi://[::1]:3261/t/1").portal(), "[::1]:3261");
  EXPECT_EQ(read("iscsi://[fe80::1%eth0]/t/1").portal(), "[fe80::1%eth0]:3260");
  EXPECT_THAT(complaint("iscsi://[::1/t/1"), HasSubstr("']'"));
  EXPECT_THAT(complaint("iscsi://::1/t/1"), HasSubstr("[ ]"));
}

TEST_F(IscsiUrlTest, APasswordMayHoldAnything) {
  EXPECT_EQ(read("iscsi://user%a/b,c@d%e:f@host/t/1").password, "a/b,c@d%e:f");
}

TEST_F(IscsiUrlTest, TheNameOfAnInitiatorMayBeTheUser) {
  const IscsiUrl url = read("iscsi://iqn.2026-01.example:me%pass@host/t/1");
  EXPECT_EQ(url.user, "iqn.2026-01.example:me");
  EXPECT_EQ(url.password, "pass");
}

TEST_F(IscsiUrlTest, TheEnvironmentHasWhatTheAddressLacks) {
  setenv("LIBISCSI_CHAP_PASSWORD", "hidden", 1);
  EXPECT_EQ(read("iscsi://user@host/t/1").password, "hidden");
  EXPECT_EQ(read("iscsi://user%***@host/t/1").password, "hidden");
  EXPECT_EQ(read("iscsi://user%given@host/t/1").password, "given");
  EXPECT_EQ(read("iscsi://host/t/1").user, "");
  setenv("LIBISCSI_CHAP_USERNAME", "somebody", 1);
  EXPECT_EQ(read("iscsi://host/t/1").user, "somebody");
  EXPECT_EQ(read("iscsi://user@host/t/1").user, "user");
}

TEST_F(IscsiUrlTest, AUserWithoutAPasswordIsToldWhereToPutIt) {
  for (const char* text : {"iscsi://user@host/t/1", "iscsi://user%***@host/t/1", "iscsi://user%@host/t/1"}) {
    EXPECT_THAT(complaint(text), AllOf(HasSubstr("'user'"), HasSubstr("LIBISCSI_CHAP_PASSWORD"))) << text;
  }
}

TEST_F(IscsiUrlTest, ComplaintsNameThePieceAndGiveAnExample) {
  const auto expect = [](const char* text, const char* piece) {
    EXPECT_THAT(complaint(text), AllOf(HasSubstr(piece), HasSubstr("as in iscsi://127.0.0.1:3260/"))) << text;
  };
  expect("iscsi:host/t/1", "'//'");
  expect("iscsi:", "'//'");
  expect("iscsi://host", "host, target and LUN");
  expect("iscsi://host/t", "host, target and LUN");
  expect("iscsi:///t/1", "'' is no host");
  expect("iscsi://host:/t/1", "'' is no port");
  expect("iscsi://host:0/t/1", "'0' is no port");
  expect("iscsi://host:65536/t/1", "'65536' is no port");
  expect("iscsi://host//1", "name of a target");
  expect("iscsi://host/t/", "'' is no LUN");
  expect("iscsi://host/t/x", "'x' is no LUN");
  expect("iscsi://host/t/16384", "'16384' is no LUN");
  expect("iscsi://host/t/u/1", "'u/1' is no LUN");
  expect("iscsi://%secret@host/t/1", "no user");
}

TEST_F(IscsiUrlTest, ComplaintsShowNoPassword) {
  for (const char* text : {"iscsi://user%secret@host/t", "iscsi://user%secret@host/t/x", "iscsi://user:secret@host/t/1",
                           "iscsi://%secret@host/t/1", "iscsi://user%secret/t/1", "iscsi:user%secret@host/t/1",
                           "iscsi://user%a,secret@host:x/t/1", "iscsi://user%a/secret@host:x/t/1"}) {
    EXPECT_THAT(complaint(text), AllOf(Not(HasSubstr("secret")), HasSubstr("***"))) << text;
  }
}

}  // namespace
}  // namespace corvane::host
