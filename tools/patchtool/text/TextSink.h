#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where a verb's text goes: UTF-8, written as it comes.
class CTextSink {
public:
    CTextSink() = default;
    CTextSink(const CTextSink&) = delete;
    CTextSink& operator=(const CTextSink&) = delete;
    virtual ~CTextSink() = default;

    virtual void Write(std::string_view text) = 0;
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
