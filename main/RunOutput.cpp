#include "RunOutput.h"

#include "filesystem/Console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

constexpr std::size_t LINE_LIMIT = 1024; // any message with a path of the platform's usual length

char Narrow(wchar_t character) {
    return character < 0x80 ? static_cast<char>(character) : '?';
}

// Fills the conversions that the run's messages use, %u, %ls and %%, the way wprintf does; false
// for any other conversion, or a line that does not fit, which leave the line to vswprintf. A wide
// formatting call costs more than the system call it saves, and a run prints two lines a record.
bool FillSimply(char* line, std::size_t& length, const wchar_t* format, va_list arguments) {
    length = 0;
    const auto put = [&](char character) {
        if (length == LINE_LIMIT) {
            return false;
        }
        line[length++] = character;
        return true;
    };
    for (const wchar_t* at = format; *at != L'\0'; ++at) {
        if (*at != L'%') {
            if (!put(Narrow(*at))) {
                return false;
            }
            continue;
        }
        ++at;
        if (*at == L'%') {
            if (!put('%')) {
                return false;
            }
        } else if (*at == L'u') {
            char digits[16];
            int count = 0;
            for (unsigned value = va_arg(arguments, unsigned); count == 0 || value != 0; value /= 10) {
                digits[count++] = static_cast<char>('0' + value % 10);
            }
            while (count > 0) {
                if (!put(digits[--count])) {
                    return false;
                }
            }
        } else if (at[0] == L'l' && at[1] == L's') {
            ++at;
            for (const wchar_t* text = va_arg(arguments, const wchar_t*); *text != L'\0'; ++text) {
                if (!put(Narrow(*text))) {
                    return false;
                }
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

void PrintRunMessage(const wchar_t* format, ...) {
    char line[LINE_LIMIT];
    std::size_t length = 0;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    if (!FillSimply(line, length, format, arguments)) {
        wchar_t wide[LINE_LIMIT];
        const int filled = std::vswprintf(wide, LINE_LIMIT, format, again);
        length = filled > 0 ? static_cast<std::size_t>(filled) : 0;
        for (std::size_t i = 0; i < length; ++i) {
            line[i] = Narrow(wide[i]);
        }
    }
    va_end(again);
    va_end(arguments);
    WriteOutputLine(std::string_view(line, length));
}
