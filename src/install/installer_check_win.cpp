#include "install/installer_check.h"
#include "platform/signature.h"

namespace tarnovek::install {

Status prepare_installer(const std::string& file, const std::string&, std::string_view publisher) {
  return platform::verify_publisher_signature(file, std::string(publisher));
}

}  // namespace tarnovek::install
