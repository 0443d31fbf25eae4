#pragma once

// Paths and console text on Windows. The tool carries every path as
// narrow text: on Windows that is WTF-8, UTF-8 that may also hold a lone
// surrogate, so every name the system can give converts to it and back
// unchanged. Only the open and the console see the wide form.

#include <span>
#include <string>
#include <string_view>

namespace windows_text {

// Windows's classic path limit, in characters, terminator included.
inline constexpr std::size_t kMaxPathChars = 260;

// UTF-16 as the system gives it, unpaired surrogates included, to WTF-8.
std::string narrow(std::wstring_view wide);

// The inverse of narrow. Bytes that are no WTF-8 become U+FFFD.
std::wstring widen(std::string_view narrowText);

// Text for a file or a pipe: valid UTF-8, a lone surrogate shown as U+FFFD.
std::string utf8ForDisplay(std::string_view narrowText);

// The form of `fullPath` (as GetFullPathNameW spells it) that opens past
// the classic limit: "\\?\C:\..." or "\\?\UNC\server\share\...". A path
// within the limit, or one already in a device form, comes back as it is.
std::wstring extendedLengthForm(std::wstring_view fullPath);

// The path to hand to the system's open for `path`, as given by a player:
// itself, or its extended-length form when its full form reaches the
// classic limit.
std::wstring pathForOpen(const std::wstring& path);

// `arguments` as the wide command line that a program's C run-time splits
// back into exactly these texts: each quoted where it holds a space, a tab
// or a quote, or is empty, with its backslashes doubled before a quote.
std::wstring commandLine(std::span<const std::string> arguments);

}  // namespace windows_text
