// The signature test on real signed programs: signed with self-made certificates by
// osslsigncode at build time. Wine checks the signature and the file's hash but not the
// chain's trust, so the publisher's name is what tells the two certificates apart here.
#include "platform/signature.h"

#include <gtest/gtest.h>

#include "launcher_config.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

const std::string kPublisher(config::kPublisherName);

TEST(Signature, SignedByTheExpectedPublisherPasses) {
  auto checked = verify_publisher_signature(wintest::helper("signed-publisher.exe"), kPublisher);
  EXPECT_TRUE(checked) << checked.error();
}

TEST(Signature, EverythingElseFailsWithAReason) {
  struct Row {
    const char* file;
    std::string publisher;
    const char* reason;
  };
  const Row rows[] = {
      {"recorder.exe", kPublisher, "no signature"},
      {"tampered.exe", kPublisher, "changed after it was signed"},
      {"signed-other.exe", kPublisher, "signed by \"Other Publisher\""},
      {"signed-publisher.exe", kPublisher + " Ltd", "not by"},
      {"signed-publisher.exe", "", "not by"},
      {"missing.exe", kPublisher, ""},
      {".", kPublisher, ""},  // a folder
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " / " + row.publisher);
    auto checked = verify_publisher_signature(wintest::helper(row.file), row.publisher);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("signature test failed: ")) << checked.error();
    EXPECT_NE(checked.error().find(row.reason), std::string::npos) << checked.error();
  }
}

}  // namespace
}  // namespace tarnovek::platform
