/*
 * Converts between the system's UTF-16 and narrow WTF-8, and builds long paths and command lines
 * in the form Windows expects. Conversion goes one code point at a time: narrow joins surrogate
 * pairs before encoding, while widen and utf8ForDisplay both step through the bytes with decodeOne
 * and differ in what they do with a surrogate. pathForOpen measures a path and leaves the prefix
 * to extendedLengthForm, and commandLine widens each argument before quoting it. Nothing is kept
 * between calls.
 */
#include "windows/text.hpp"

#include <windows.h>

#include <cstdint>

namespace windows_text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A surrogate is encoded like any other three-byte code, which is what lets a lone one survive the
// way back; callers that need valid UTF-8 must replace it first.
void appendNarrow(std::string& out, char32_t code)
{
    const auto byte = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | (code >> 6));
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        byte(0xE0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3F));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

void appendWide(std::wstring& out, char32_t code)
{
    if (code < 0x10000) {
        out.push_back(static_cast<wchar_t>(code));
    } else {
        // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
        // give 0xDE00.
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    }
}

// Decodes one code point of WTF-8 from `text` at `at`, moving `at` past
// it; surrogates come back as themselves, broken bytes as U+FFFD.
char32_t decodeOne(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t code = 0;
    char32_t least = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only codes past
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    for (std::size_t i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is not consumed, so it is decoded next in its own
        // right: E2 41 gives U+FFFD and then 'A'.
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            return kReplacement;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 80 for zero, and codes past the last one, such as F4
    // 90 80 80.
    return code < least || code > 0x10FFFF ? kReplacement : code;
}

}  // namespace

std::string narrow(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = static_cast<std::uint16_t>(wide[i]);
        // Zero is no low surrogate, so a high one at the very end is written alone.
        const char32_t next = i + 1 < wide.size() ? static_cast<std::uint16_t>(wide[i + 1]) : 0;
        if (isHighSurrogate(unit) && isLowSurrogate(next)) {
            appendNarrow(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else {
            appendNarrow(out, unit);
        }
    }
    return out;
}

std::wstring widen(std::string_view narrowText)
{
    std::wstring out;
    // Enough for the whole result: no sequence gives more wide units than it has bytes.
    out.reserve(narrowText.size());
    for (std::size_t at = 0; at < narrowText.size();) {
        appendWide(out, decodeOne(narrowText, at));
    }
    return out;
}

std::string utf8ForDisplay(std::string_view narrowText)
{
    std::string out;
    out.reserve(narrowText.size());
    for (std::size_t at = 0; at < narrowText.size();) {
        const char32_t code = decodeOne(narrowText, at);
        appendNarrow(out, isHighSurrogate(code) || isLowSurrogate(code) ? kReplacement : code);
    }
    return out;
}

std::wstring extendedLengthForm(std::wstring_view fullPath)
{
    constexpr std::wstring_view kExtended = L"\\\\?\\";
    constexpr std::wstring_view kDevice = L"\\\\.\\";
    constexpr std::wstring_view kUnc = L"\\\\";
    // The device forms also begin with two backslashes, so they must be ruled out before the share
    // test below.
    if (fullPath.size() < kMaxPathChars || fullPath.starts_with(kExtended) || fullPath.starts_with(kDevice)) {
        return std::wstring{fullPath};
    }
    if (fullPath.starts_with(kUnc)) {
        // The share's own two backslashes are dropped: \\server\share\a becomes
        // \\?\UNC\server\share\a.
        return std::wstring{kExtended} + L"UNC\\" + std::wstring{fullPath.substr(kUnc.size())};
    }
    return std::wstring{kExtended} + std::wstring{fullPath};
}

std::wstring pathForOpen(const std::wstring& path)
{
    // Measured first, so that the usual short path costs one call.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    // Zero means the call failed, and the path goes back as given. A count of 260 is 259
    // characters and still fits; 261 goes on to the prefix.
    if (needed == 0 || needed - 1 < kMaxPathChars) {  // the count includes the terminator
        return path;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // On success the length leaves out the terminator, so a value of `needed` or more means the
    // full path no longer fits the buffer.
    if (length == 0 || length >= needed) {
        return path;
    }
    full.resize(length);
    return extendedLengthForm(full);
}

std::wstring commandLine(std::span<const std::string> arguments)
{
    std::wstring line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += L' ';
        }
        const std::wstring wide = widen(argument);
        // An empty argument has to be quoted, or it would vanish from the line.
        if (!wide.empty() && wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += wide;
            continue;
        }
        line += L'"';
        std::size_t backslashes = 0;
        for (const wchar_t c : wide) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count only before a quote: there each stands for
            // half of a pair, and one more escapes the quote itself.
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        // Before the closing quote, every one is doubled.
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

}  // namespace windows_text
