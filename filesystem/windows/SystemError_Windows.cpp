/*
 * Carries Win32 error codes between the thread's last-error value and std::error_code, and words
 * them as UTF-8 text. A code read from the thread keeps its number under the system category, so
 * setting it again restores the same value. Errors of other categories supply their own message,
 * and are mapped to a Windows code when set.
 */
#include "filesystem/SystemError.h"

#include <windows.h>

namespace {

std::string ToUtf8(const wchar_t* text, int length) {
    // The first call only measures; with an explicit length, no terminating null is counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    }
    return bytes;
}

} // namespace

std::error_code LastSystemError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

std::string SystemErrorText(const std::error_code& error) {
    if (error.category() != std::system_category()) {
        return error.message();
    }
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast; LocalFree
    // releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) {
        message = ToUtf8(text, static_cast<int>(length));
    }
    LocalFree(text);
    // System messages end in punctuation and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    // A code the system has no text for still shows its number, as in "error 99999".
    return message.empty() ? "error " + std::to_string(error.value()) : message;
}

void ClearLastSystemError() {
    SetLastError(NO_ERROR);
}

// A portable error (the generic category) takes the Windows code that says the same.
void SetLastSystemError(const std::error_code& error) {
    if (error.category() == std::system_category()) {
        SetLastError(static_cast<DWORD>(error.value()));
    } else if (error == std::errc::file_exists) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else if (error == std::errc::io_error) {
        SetLastError(ERROR_IO_DEVICE);
    } else {
        SetLastError(ERROR_NOT_SUPPORTED);
    }
}

bool IsPlatformAccessRefusal(const std::error_code& error) {
    return error.category() == std::system_category() &&
           (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION ||
            error.value() == ERROR_LOCK_VIOLATION);
}
