#include "tools/patchtool/outputs/ExecutableKind.h"

#include <cstdint>
#include <cstring>

ExecutableKind DetectExecutableKind(CAbstractFile& file) {
    unsigned char head[64] = {};
    if (!file.Seek64(0) || file.Read(head, 4) != 4) {
        return ExecutableKind::Unknown;
    }
    if (std::memcmp(head,
                    "\x7F"
                    "ELF",
                    4) == 0) {
        return ExecutableKind::Elf;
    }
    if (std::memcmp(head, "MZ", 2) != 0 || !file.Seek64(0) || file.Read(head, sizeof(head)) != sizeof(head)) {
        return ExecutableKind::Unknown;
    }
    std::uint32_t peHeader = 0; // e_lfanew: where the PE signature lies
    std::memcpy(&peHeader, head + 0x3C, sizeof(peHeader));
    char signature[4] = {};
    if (!file.Seek64(peHeader) || file.Read(signature, 4) != 4 || std::memcmp(signature, "PE\0\0", 4) != 0) {
        return ExecutableKind::Unknown;
    }
    return ExecutableKind::Pe;
}

const char* ExecutableKindName(ExecutableKind kind) {
    switch (kind) {
    case ExecutableKind::Pe:
        return "a Windows executable (PE)";
    case ExecutableKind::Elf:
        return "a Linux executable (ELF)";
    case ExecutableKind::Unknown:
        break;
    }
    return "not an executable";
}
