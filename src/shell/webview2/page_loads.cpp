#include "shell/webview2/page_loads.h"

namespace tarnovek::shell::webview2 {

void PageLoads::page_loaded() {
  ++load_;
  earlier_loads_commands_ = submitted_;
}

bool PageLoads::event_is_current() const {
  // The running command is number answered_ + 1.
  return answered_ < submitted_ && answered_ >= earlier_loads_commands_;
}

}  // namespace tarnovek::shell::webview2
