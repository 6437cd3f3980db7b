#include "tools/patchtool/text/JsonWriter.h"

#include "tools/patchtool/text/Utf8.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The library's memory comes from operator new, as the rest of patchtool's does, so that a count
// of the program's allocations sees the text it holds.
class CNewAllocator {
public:
    // Every allocator of the library declares it; the writer and its buffer never ask.
    [[maybe_unused]] static constexpr bool kNeedFree = true;

    void* Malloc(std::size_t size) { return size == 0 ? nullptr : ::operator new(size); }
    void* Realloc(void* block, std::size_t size, std::size_t newSize) {
        void* moved = Malloc(newSize);
        if (block != nullptr && moved != nullptr) {
            std::memcpy(moved, block, std::min(size, newSize));
        }
        Free(block);
        return moved;
    }
    static void Free(void* block) { ::operator delete(block); }
};

using JsonText = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, CNewAllocator>;

// The library copies a string's bytes as they are: one that is not all UTF-8 is made so first.
// Most strings are ASCII and go through untouched.
std::string_view WholeUtf8(std::string_view value, std::string& made) {
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return value;
    }
    made = ValidUtf8(value);
    return made;
}

// A string as the library takes it, with its length: bytes of value 0 are kept, not an end.
template <typename Writer> void WriteString(Writer& writer, std::string_view value) {
    std::string made;
    const std::string_view valid = WholeUtf8(value, made);
    writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

} // namespace

struct CJsonWriter::Library {
    Library() : writer(text) { writer.SetIndent(' ', 2); }

    JsonText text; // the document, or its part not yet handed to the sink
    rapidjson::PrettyWriter<JsonText, rapidjson::UTF8<>, rapidjson::UTF8<>, CNewAllocator> writer;
};

CJsonWriter::CJsonWriter() : library(std::make_unique<Library>()) {}

CJsonWriter::CJsonWriter(CTextSink& sink) : output(&sink), library(std::make_unique<Library>()) {}

CJsonWriter::~CJsonWriter() = default;

std::string JsonString(std::string_view value) {
    JsonText text;
    rapidjson::Writer<JsonText, rapidjson::UTF8<>, rapidjson::UTF8<>, CNewAllocator> writer(text);
    WriteString(writer, value);
    return std::string(text.GetString(), text.GetSize());
}

std::string CJsonWriter::Text() const {
    return std::string(library->text.GetString(), library->text.GetSize()) + "\n";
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

void CJsonWriter::HandOver() {
    JsonText& text = library->text;
    if (output != nullptr && text.GetSize() >= CPiecedText::TEXT_PIECE) {
        output->Write(std::string_view(text.GetString(), text.GetSize()));
        text.Clear();
    }
}

void CJsonWriter::Finish() {
    if (output != nullptr) {
        library->text.Put('\n');
        output->Write(std::string_view(library->text.GetString(), library->text.GetSize()));
        library->text.Clear();
    }
}

void CJsonWriter::BeginObject() {
    library->writer.StartObject();
    HandOver();
}

void CJsonWriter::EndObject() {
    library->writer.EndObject();
    HandOver();
}

void CJsonWriter::BeginArray() {
    library->writer.StartArray();
    HandOver();
}

void CJsonWriter::EndArray() {
    library->writer.EndArray();
    HandOver();
}

void CJsonWriter::Key(std::string_view key) {
    // A key is a string, which the library tells from a value by its place in the object.
    WriteString(library->writer, key);
    HandOver();
}

void CJsonWriter::String(std::string_view value) {
    WriteString(library->writer, value);
    HandOver();
}

void CJsonWriter::Number(std::uint64_t value) {
    library->writer.Uint64(value);
    HandOver();
}

void CJsonWriter::Number(std::int64_t value) {
    library->writer.Int64(value);
    HandOver();
}

void CJsonWriter::Bool(bool value) {
    library->writer.Bool(value);
    HandOver();
}

void CJsonWriter::Null() {
    library->writer.Null();
    HandOver();
}
