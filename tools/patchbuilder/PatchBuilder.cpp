// patchbuilder: makes a patch executable from the patcher and a set of payload files.
//
//   patchbuilder <patcher> <output> <entry>=<payload file> [<entry>=<payload file> ...]
//
// The output is a copy of the patcher with a container appended that holds every payload, applied
// in the order given. An entry number below 1207 replaces that archive entry; 1207 to 2714 name
// the loose resource files res\D00000.bin to res\D01507.bin.

#include "tools/containerwriter/ContainerWriter.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kPositionLimit = std::uint64_t{1} << 32; // container positions are 32-bit

std::optional<Bytes> ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) {
        return std::nullopt;
    }
    Bytes bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

bool WriteWholeFile(const char* path, const Bytes& head, const Bytes& tail) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    out.close();
    return !out.fail();
}

bool EndsWithSignature(const Bytes& bytes) {
    return bytes.size() >= PATCH_SIGNATURE_SIZE &&
           std::memcmp(bytes.data() + bytes.size() - PATCH_SIGNATURE_SIZE, PATCH_SIGNATURE,
                       PATCH_SIGNATURE_SIZE) == 0;
}

std::optional<std::uint32_t> ParseEntryNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "patchbuilder: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: patchbuilder <patcher> <output> <entry>=<payload file> ...\n");
        return 2;
    }
    const char* patcherPath = argv[1];
    const char* outputPath = argv[2];

    std::error_code error;
    if (std::filesystem::equivalent(patcherPath, outputPath, error)) {
        return Fail("the output must not be the patcher itself");
    }
    const auto patcher = ReadWholeFile(patcherPath);
    if (!patcher) {
        return Fail(std::string("cannot read the patcher ") + patcherPath);
    }
    if (EndsWithSignature(*patcher)) {
        return Fail(std::string(patcherPath) + " already carries a patch; start from the plain patcher");
    }

    CContainerWriter writer(patcher->size());
    std::uint64_t payloadBytes = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const std::size_t equals = argument.find('=');
        const auto entry =
            equals == std::string_view::npos ? std::nullopt : ParseEntryNumber(argument.substr(0, equals));
        if (!entry) {
            return Fail("expected <entry>=<payload file>, got '" + std::string(argument) + "'");
        }
        const std::string payloadPath(argument.substr(equals + 1));
        const auto payload = ReadWholeFile(payloadPath.c_str());
        if (!payload) {
            return Fail("cannot read the payload " + payloadPath);
        }
        // A record of zero bytes is skipped by the patcher, so it could never replace anything.
        if (payload->empty()) {
            return Fail("the payload " + payloadPath + " is empty");
        }
        if (writer.TablePosition() + payload->size() >= kPositionLimit) {
            return Fail("the patch would grow past 4 GiB, which its positions cannot address");
        }
        writer.AddPayload(*entry, *payload);
        payloadBytes += payload->size();
    }
    if (writer.EndPosition() >= kPositionLimit) {
        return Fail("the patch would grow past 4 GiB, which its positions cannot address");
    }

    if (!WriteWholeFile(outputPath, *patcher, writer.Finish())) {
        return Fail(std::string("cannot write ") + outputPath);
    }
    // The patch runs like the patcher it was made from.
    std::filesystem::permissions(outputPath, std::filesystem::status(patcherPath, error).permissions(),
                                 error);
    std::printf("%s: %d patches, %llu payload bytes\n", outputPath, argc - 3,
                static_cast<unsigned long long>(payloadBytes));
    return 0;
}
