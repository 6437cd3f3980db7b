// Loaded into the real patcher ahead of the C library, this makes its data file one whose end
// cannot be told: on "DATA1.RKV", every size query after the first (the open's check that it is a
// regular file) fails, and so does every query of the position, while moving the position works.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsDataFile(int descriptor) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, target, sizeof(target) - 1);
    if (length < 0) {
        return false;
    }
    target[length] = '\0';
    const char* name = std::strrchr(target, '/');
    return name != nullptr && std::strcmp(name + 1, "DATA1.RKV") == 0;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int dataFileSizeQueries = 0;

} // namespace

extern "C" int fstat(int descriptor, struct stat* status) noexcept {
    static const auto next = Next<int (*)(int, struct stat*)>("fstat");
    if (IsDataFile(descriptor) && dataFileSizeQueries++ > 0) {
        errno = EIO;
        return -1;
    }
    return next(descriptor, status);
}

extern "C" off_t lseek(int descriptor, off_t offset, int whence) noexcept {
    static const auto next = Next<off_t (*)(int, off_t, int)>("lseek");
    if (whence == SEEK_CUR && offset == 0 && IsDataFile(descriptor)) {
        errno = EIO;
        return -1;
    }
    return next(descriptor, offset, whence);
}
