#pragma once
// The Windows headers, included the one way the win32 platform files use them. Only files in
// this folder include it; the core sees our platform headers only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Windows 7 is the oldest system the client supports.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvanel::platform::win32 {

// ANSI code page <-> UTF-16 for the calls that come in one width only. Characters the target
// cannot hold are replaced the way the system replaces them (GetCommandLineA does the same);
// empty when nothing can be converted.
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide);

// A command line for CreateProcessW: the program in double quotes, then each argument quoted
// where it needs it, so that CommandLineToArgvW gives back exactly the same texts.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args);

// Starts Winsock 2.2 once per process, for the socket calls made before (or without) the
// start-up's own StartNetworking: tools and tests. True when it is started.
bool EnsureNetworking();

}  // namespace orvanel::platform::win32
