#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

// Where a verb's text goes: UTF-8, written as it comes. A sink that can fail (a full disk, a
// closed pipe) keeps its first failure, and the program reports it once the verb is done.
class CTextSink {
public:
    CTextSink() = default;
    CTextSink(const CTextSink&) = delete;
    CTextSink& operator=(const CTextSink&) = delete;
    virtual ~CTextSink() = default;

    virtual void Write(std::string_view text) = 0;
    // The system's reason for the first write that did not go through; empty while all did.
    virtual std::error_code Failure() const { return {}; }
};

// Text on its way to a sink, handed over whenever TEXT_PIECE bytes have gathered and when the
// object goes: a long output costs neither memory of its length nor one write per line.
class CPiecedText {
public:
    static constexpr std::size_t TEXT_PIECE = 0x10000;

    explicit CPiecedText(CTextSink& textSink) : sink(textSink) {}
    ~CPiecedText() { Flush(); }
    CPiecedText(const CPiecedText&) = delete;
    CPiecedText& operator=(const CPiecedText&) = delete;

    CPiecedText& operator+=(std::string_view text) {
        held += text;
        if (held.size() >= TEXT_PIECE) {
            Flush();
        }
        return *this;
    }
    // Hands over what is held now.
    void Flush() {
        if (!held.empty()) {
            sink.Write(held);
            held.clear();
        }
    }

private:
    CTextSink& sink;
    std::string held;
};
