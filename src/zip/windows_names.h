// Entry names that Windows cannot hold as files. The safe-name rule (zip_names.h) keeps every
// entry inside the game directory; on Windows some names that pass it still do not mean a file
// there: a device name opens the device (bytes written to "nul" vanish and the install reports
// success), a part ending in a dot or a blank is created under another name ("trail." as
// "trail", so the plan, the manifest check and every repair disagree with the disk), and a
// colon writes into an alternate stream of another file.
#pragma once

#include <string_view>

namespace tarnovek::zip {

// True when every part of `name` ("/" and "\" separate parts; empty, "." and ".." parts are
// left to the safe-name rule) can be a file or folder name on Windows. A part cannot when:
//   - its stem (the text before its first dot, blanks at its end dropped) is a device name in
//     any letter case: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9, and COM or LPT
//     followed by a superscript 1, 2 or 3 ("NUL.txt", "com1.pak", "Con .x");
//   - it ends with "." or " ";
//   - it holds one of < > : " | ? * or a control character 1-31.
bool windows_can_hold(std::string_view name);

}  // namespace tarnovek::zip
