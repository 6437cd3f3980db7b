// test_patch_writer: a copy of the patcher with a container appended by the container writer,
// laid out exactly as the writer lays it out, with no padding of any kind. Tests use it for
// containers that end wherever their payloads make them end.
//
//   test_patch_writer <patcher> <output> <entry>=<payload file> ...

#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: test_patch_writer <patcher> <output> <entry>=<payload file> ...\n");
        return 2;
    }
    try {
        testsupport::Bytes patch = testsupport::ReadFileBytes(argv[1]);
        CContainerWriter writer(patch.size());
        for (int i = 3; i < argc; ++i) {
            const std::string argument = argv[i];
            const std::size_t equals = argument.find('=');
            writer.AddPayload(static_cast<std::uint32_t>(std::stoul(argument.substr(0, equals))),
                              testsupport::ReadFileBytes(argument.substr(equals + 1)));
        }
        const testsupport::Bytes container = writer.Finish();
        patch.insert(patch.end(), container.begin(), container.end());
        testsupport::WriteFileBytes(argv[2], patch);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test_patch_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
