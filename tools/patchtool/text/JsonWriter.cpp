#include "tools/patchtool/text/JsonWriter.h"

#include "tools/patchtool/text/Utf8.h"

#include <algorithm>
#include <cstdio>

std::string JsonString(std::string_view value) {
    // Most strings are printable ASCII that needs no escape: quoted as they are, with no decoding.
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
        std::string out;
        out.reserve(value.size() + 2);
        out += '"';
        out += value;
        out += '"';
        return out;
    }
    const std::string valid = ValidUtf8(value);
    std::string out = "\"";
    for (const char c : valid) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void CJsonWriter::NameField(std::string_view key, std::wstring_view name) {
    Field(key, ToUtf8(name, Utf8Mode::Strict));
    Key(std::string(key) + "Raw");
    if (IsWholeUnicode(name)) {
        Null();
        return;
    }
    BeginArray();
    if constexpr (sizeof(wchar_t) == 2) {
        for (const wchar_t unit : name) {
            Number(std::uint64_t{static_cast<std::uint16_t>(unit)});
        }
    } else {
        // A POSIX name's bytes that were not UTF-8 travel as U+DC80..U+DCFF; Console takes them back.
        for (const char byte : ToUtf8(name, Utf8Mode::Console)) {
            Number(std::uint64_t{static_cast<unsigned char>(byte)});
        }
    }
    EndArray();
}

void CJsonWriter::Put(std::string_view part) {
    text += part;
    if (output != nullptr && text.size() >= CPiecedText::TEXT_PIECE) {
        output->Write(text);
        text.clear();
    }
}

void CJsonWriter::Finish() {
    if (output != nullptr) {
        output->Write(text + "\n");
        text.clear();
    }
}

void CJsonWriter::BeforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (!levelHasItems.empty()) {
        if (levelHasItems.back()) {
            Put(",");
        }
        levelHasItems.back() = true;
        Put("\n");
        text.append(2 * levelHasItems.size(), ' ');
    }
}

void CJsonWriter::Open(char bracket) {
    BeforeValue();
    Put(std::string_view(&bracket, 1));
    levelHasItems.push_back(false);
}

void CJsonWriter::Close(char bracket) {
    const bool hadItems = !levelHasItems.empty() && levelHasItems.back();
    if (!levelHasItems.empty()) {
        levelHasItems.pop_back();
    }
    if (hadItems) {
        Put("\n" + std::string(2 * levelHasItems.size(), ' '));
    }
    Put(std::string_view(&bracket, 1));
}

void CJsonWriter::BeginObject() {
    Open('{');
}

void CJsonWriter::EndObject() {
    Close('}');
}

void CJsonWriter::BeginArray() {
    Open('[');
}

void CJsonWriter::EndArray() {
    Close(']');
}

void CJsonWriter::Key(std::string_view key) {
    BeforeValue();
    Put(JsonString(key));
    Put(": ");
    afterKey = true;
}

void CJsonWriter::String(std::string_view value) {
    BeforeValue();
    Put(JsonString(value));
}

void CJsonWriter::Number(std::uint64_t value) {
    BeforeValue();
    Put(std::to_string(value));
}

void CJsonWriter::Number(std::int64_t value) {
    BeforeValue();
    Put(std::to_string(value));
}

void CJsonWriter::Bool(bool value) {
    BeforeValue();
    Put(value ? "true" : "false");
}

void CJsonWriter::Null() {
    BeforeValue();
    Put("null");
}
