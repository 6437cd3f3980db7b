#include "filesystem/ExecutablePath.h"

#include <windows.h>

std::wstring GetExecutablePath() {
    // A result that fills the whole buffer may have been cut short: grow and ask again.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        if (buffer.size() >= 0x8000) { // the longest path the platform has
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}
