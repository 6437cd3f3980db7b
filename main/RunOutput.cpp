#include "RunOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

void PrintRunMessage(const wchar_t* format, ...) {
    // Long enough for any message with a path of the platform's usual length in it.
    wchar_t wide[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vswprintf(wide, sizeof(wide) / sizeof(wide[0]), format, arguments);
    va_end(arguments);
    if (length <= 0) {
        return;
    }
    char narrow[sizeof(wide) / sizeof(wide[0])];
    for (int i = 0; i < length; ++i) {
        narrow[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
    }
    std::fwrite(narrow, 1, static_cast<std::size_t>(length), stdout);
}
