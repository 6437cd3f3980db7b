// Writes patchtool's man page, its bash completion or its Markdown reference for the build:
//   patchtool-docgen man|completion|reference OUT
// OUT appears complete or not at all: the text goes to a temporary beside it first.

#include "filesystem/CommandLine.h"
#include "filesystem/FileSystem.h"
#include "tools/patchtool/docgen/Documents.h"

#include "NativeFileSystem.h"

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view kind = argc == 3 ? argv[1] : "";
    if (kind != "man" && kind != "completion" && kind != "reference") {
        std::fputs("usage: patchtool-docgen man|completion|reference OUT\n", stderr);
        return 2;
    }
    const std::string text = kind == "man"          ? ManPage()
                             : kind == "completion" ? BashCompletion()
                                                    : Reference();
    const std::wstring target = GetCommandLineArguments(argc, argv)[1];
    const std::wstring temporary = target + L".part";
    CNativeFileSystem fileSystem;
    bool written = false;
    if (auto file = FileOrNull(fileSystem.OpenFile(temporary.c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE))) {
        written = static_cast<bool>(file->Write(text.data(), static_cast<std::uint32_t>(text.size())));
    }
    if (!written || !fileSystem.RenameFile(temporary.c_str(), target.c_str(), true)) {
        fileSystem.RemoveFile(temporary.c_str()).Ignore();
        std::fprintf(stderr, "patchtool-docgen: cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
