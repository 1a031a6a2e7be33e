// The launcher draws at each monitor's own resolution: the process declares itself per-monitor
// DPI aware before its first window (the manifest declares nothing about DPI), sizes its window
// for the monitor's scale and follows WM_DPICHANGED. Without this the system stretches the
// 96-DPI picture of the page on a scaled display, and the page looks blurred.
#pragma once

#include <windows.h>

namespace tarnovek::shell::webview2 {

// Per-monitor awareness, version 2 where the system has it (Windows 10 1703 and later), else
// version 1 (Windows 8.1), else system awareness. Looked up at run time, so the launcher still
// starts where a call is missing. An awareness set earlier in the process (a second shell in
// one process, a test) stays as it is.
void declare_per_monitor_dpi_awareness();

// The DPI of the primary monitor as this process sees it (96 when the system cannot say).
UINT system_dpi();

// A length in logical pixels (96 DPI) in physical pixels at `dpi`.
int scaled_to_dpi(int length, UINT dpi);

}  // namespace tarnovek::shell::webview2
