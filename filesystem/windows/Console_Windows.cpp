#include "filesystem/Console.h"
#include "filesystem/StdioWrite.h"

#include <cstdio>
#include <string>

#include <windows.h>

namespace {

HANDLE StreamHandle(ConsoleStream stream) {
    return GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

bool IsTerminal(ConsoleStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(StreamHandle(stream), &mode) != FALSE;
}

std::error_code WriteConsoleText(ConsoleStream stream, std::string_view text) {
    std::FILE* file = stream == ConsoleStream::Output ? stdout : stderr;
    if (!IsTerminal(stream)) {
        // The C runtime keeps errno for the failed write; its Windows reason is lost on the way.
        return WriteWholeToStream(file, text);
    }
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return {static_cast<int>(GetLastError()), std::system_category()};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    std::fflush(file);
    DWORD written = 0;
    if (WriteConsoleW(StreamHandle(stream), wide.data(), static_cast<DWORD>(wide.size()), &written,
                      nullptr) == FALSE ||
        written != wide.size()) {
        const DWORD reason = GetLastError();
        return {static_cast<int>(reason != 0 ? reason : ERROR_WRITE_FAULT), std::system_category()};
    }
    return {};
}

namespace {

enum class OutputKind { Stream, Device, Console };

OutputKind KindOfOutput() {
    const HANDLE handle = StreamHandle(ConsoleStream::Output);
    // The C runtime leaves its stream unbuffered for any character device, and writes it a byte at
    // a time; those are the outputs written here.
    if (GetFileType(handle) != FILE_TYPE_CHAR) {
        return OutputKind::Stream;
    }
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != FALSE ? OutputKind::Console : OutputKind::Device;
}

// Writes `text` with its line breaks as CR LF in one call: WriteConsoleW to a console, which takes
// every character as it is, WriteFile to any other device.
template <class Character> void WriteTranslated(std::string_view text) {
    constexpr std::size_t PIECE = 1024; // the run's lines fit in one piece
    Character translated[2 * PIECE];
    while (!text.empty()) {
        const std::size_t take = text.size() < PIECE ? text.size() : PIECE;
        std::size_t length = 0;
        for (const char character : text.substr(0, take)) {
            if (character == '\n') {
                translated[length++] = '\r';
            }
            translated[length++] = static_cast<Character>(static_cast<unsigned char>(character));
        }
        text.remove_prefix(take);
        const HANDLE handle = StreamHandle(ConsoleStream::Output);
        DWORD written = 0;
        if constexpr (sizeof(Character) == 1) {
            for (std::size_t at = 0; at < length; at += written) {
                if (WriteFile(handle, translated + at, static_cast<DWORD>(length - at), &written, nullptr) ==
                        FALSE ||
                    written == 0) {
                    return; // the device has gone: the run goes on without it
                }
            }
        } else {
            WriteConsoleW(handle, translated, static_cast<DWORD>(length), &written, nullptr);
        }
    }
}

} // namespace

void WriteOutputLine(std::string_view line) {
    static const OutputKind kind = KindOfOutput();
    switch (kind) {
    case OutputKind::Stream:
        std::fwrite(line.data(), 1, line.size(), stdout);
        return;
    case OutputKind::Device:
        WriteTranslated<char>(line);
        return;
    case OutputKind::Console:
        WriteTranslated<wchar_t>(line);
        return;
    }
}
