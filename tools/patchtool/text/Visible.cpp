/*
 * Copies text character by character and replaces what a terminal could act on with escapes made
 * of printable ASCII. Decoding decides the step: a printable character is copied whole, while a
 * control character or an undecodable byte is escaped byte by byte.
 */
#include "tools/patchtool/text/Visible.h"

#include "filesystem/Utf8Sequence.h"

namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
    static constexpr char NAMED[] = "abtnvfr"; // the escapes of bytes 7 to 13
    if (byte >= 7 && byte <= 13) {
        out += '\\';
        out += NAMED[byte - 7];
        return;
    }
    out += '\\';
    // Two, three and three bits make the octal digits: 0x1B gives 0, 3, 3.
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

} // namespace

std::string Visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text, i, code);
        if (length != 0 && !IsControl(code)) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        // A C1 control takes two bytes in UTF-8, and both are escaped: U+0085 shows as \302\205.
        for (std::size_t end = i + (length == 0 ? 1 : length); i < end; ++i) {
            AppendEscaped(out, static_cast<unsigned char>(text[i]));
        }
    }
    return out;
}
