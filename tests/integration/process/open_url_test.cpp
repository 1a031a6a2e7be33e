/*
 * Checks what open_url() hands to xdg-open and what it refuses, without opening a browser. The
 * fixture puts a script named xdg-open first on PATH, and the tests compare the record it writes
 * with the address they passed in. They read the record as soon as open_url() returns, so
 * open_url() must wait for the opener to end.
 */
#include "process/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "process_test_support.h"

namespace tarnovek::process_test {
namespace {

// A stand-in opener first on PATH: it appends its argument count and arguments to a record
// and exits with $OPENER_EXIT. It never evaluates what it was given.
class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(bin_);
    write_file(bin_ + "/xdg-open",
               "#!/bin/sh\n"
               "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
               ">> \"$OPENER_RECORD\"\n"
               "exit \"${OPENER_EXIT:-0}\"\n");
    ::chmod((bin_ + "/xdg-open").c_str(), 0755);
  }

  std::string recorded() const { return read_file(record_); }

  // Members are built in this order and the later ones use the earlier: bin_ and record_ need
  // folder_, and the two variables need those paths.
  TempFolder folder_;
  std::string bin_ = folder_ / "bin";
  std::string record_ = folder_ / "opened";
  ScopedEnv path_{"PATH", bin_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  ScopedEnv record_env_{"OPENER_RECORD", record_};
};

TEST_F(OpenUrl, AddressReachesTheOpenerAsOneUnchangedArgument) {
  // If a shell evaluated the address, its touch commands would create started1, started2 or
  // started3.
  const std::string trap = folder_ / "started";
  const std::string address = "https://tarnovek.example/a?b=\"c\"&d='e';touch " + trap +
                              "1;$(touch " + trap + "2)`touch " + trap + "3`|x>y <z %PATH% ^&";
  ASSERT_TRUE(process::open_url(address).has_value());
  // The leading 1 is the argument count: the spaces and quotes did not split the address.
  EXPECT_EQ(recorded(), "1\n" + address + "\n");
  // Nothing remembers a call: the second hands it over again.
  ASSERT_TRUE(process::open_url(address).has_value());
  EXPECT_EQ(recorded(), "1\n" + address + "\n1\n" + address + "\n");
  for (const char* n : {"1", "2", "3"}) EXPECT_FALSE(std::filesystem::exists(trap + n)) << n;
}

TEST_F(OpenUrl, WebAddressesInAnyCaseAreHandedOver) {
  for (const char* address : {"http://127.0.0.1:8080/x", "HTTPS://Tarnovek.example/register",
                              "hTtP://a b/", "https://xn--d1acufc.xn--p1ai/?q=%0A"}) {
    SCOPED_TRACE(address);
    // The opener appends, so the record of the address before has to be removed.
    std::filesystem::remove(record_);
    ASSERT_TRUE(process::open_url(address).has_value());
    EXPECT_EQ(recorded(), std::string("1\n") + address + "\n");
  }
}

TEST_F(OpenUrl, OtherAddressesAreRefusedAndNothingStarts) {
  for (const char* address :
       {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "\\\\server\\share",
        "mailto:", "", "http:/x", "https:", "httpx://a", "ftp://a", " https://a",
        "--help https://a", "https://a\nb", "https://a\tb", "https://a\x7f"}) {
    SCOPED_TRACE(address);
    auto opened = process::open_url(address);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "refusing to open non-web address");
  }
  // One check after the loop covers all the addresses, since the loop never removes the record.
  EXPECT_FALSE(std::filesystem::exists(record_)) << "the opener was started";
}

TEST_F(OpenUrl, OpenerFailuresAreReported) {
  {
    ScopedEnv exit_code("OPENER_EXIT", "3");
    auto opened = process::open_url("https://tarnovek.example/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "xdg-open failed with exit status 3");
  }
  {
    // The script lies one level down, in bin, so the search fails with ENOENT, which is 2.
    ScopedEnv path("PATH", folder_.path());  // no opener anywhere on PATH
    auto opened = process::open_url("https://tarnovek.example/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace tarnovek::process_test
