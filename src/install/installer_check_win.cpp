#include "install/installer_check.h"
#include "install/self_update.h"
#include "launcher_config.h"
#include "platform/signature.h"

namespace tarnovek::install {

Status prepare_installer(const std::string& file, const std::string&, std::string_view publisher) {
  return platform::verify_publisher_signature(file, std::string(publisher));
}

std::string_view built_in_publisher() {
  return config::kPublisherName;
}

}  // namespace tarnovek::install
