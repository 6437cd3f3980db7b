#pragma once

#include "tools/patchtool/text/TextSink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Writes one JSON document for --json, indented two spaces a level, through RapidJSON's streaming
// writer. Strings are UTF-8 and come out escaped; bytes that are not UTF-8 become U+FFFD, so the
// document is always valid (a file's name keeps its exact form beside, through NameField). Calls
// must nest properly: a Key before each value inside an object, none inside an array.
//
// Made without a sink, it collects the document for Text(). Made with one, it hands the document
// to the sink a piece at a time as it is written, so a document of millions of values never
// lies in memory whole; Finish() then ends it.
class CJsonWriter {
public:
    CJsonWriter();
    explicit CJsonWriter(CTextSink& sink);
    ~CJsonWriter();
    CJsonWriter(const CJsonWriter&) = delete;
    CJsonWriter& operator=(const CJsonWriter&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view key);

    void String(std::string_view value);
    void Number(std::uint64_t value);
    void Number(std::int64_t value);
    void Bool(bool value);
    void Null();

    // Shorthands for a key and its value.
    void Field(std::string_view key, std::string_view value) { Key(key), String(value); }
    void Field(std::string_view key, const char* value) { Key(key), String(value); }
    void Field(std::string_view key, std::uint64_t value) { Key(key), Number(value); }
    void Field(std::string_view key, std::uint32_t value) { Key(key), Number(std::uint64_t{value}); }
    void Field(std::string_view key, std::int64_t value) { Key(key), Number(value); }
    void Field(std::string_view key, bool value) { Key(key), Bool(value); }
    // A file's name as two fields: `key`, the name as UTF-8 (U+FFFD where it holds what UTF-8
    // cannot), and `key` + "Raw", null when `key` holds the name exactly, else the name as the
    // system holds it: an array of its bytes on POSIX, of its UTF-16 code units on Windows.
    void NameField(std::string_view key, std::wstring_view name);

    // The document with a closing line break, when it was collected.
    std::string Text() const;
    // Hands the rest of the document and its closing line break to the sink; nothing when collected.
    void Finish();

private:
    struct Library; // the library's writer and the text it writes

    // Hands what was written to `output` once a piece of it has gathered.
    void HandOver();

    CTextSink* output = nullptr;
    std::unique_ptr<Library> library;
};

// `value` as a JSON string literal, quotes included.
std::string JsonString(std::string_view value);
