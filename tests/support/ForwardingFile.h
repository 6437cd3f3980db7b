#pragma once

// A file that hands every call to the file it wraps, for tests that change what one call does by
// overriding it. No locked view is offered, so every byte a caller reads passes through Read.

#include "filesystem/AbstractFile.h"

#include <memory>
#include <utility>

namespace testsupport {

class CForwardingFile : public CAbstractFile64 {
public:
    explicit CForwardingFile(std::unique_ptr<CAbstractFile> wrapped) : inner(std::move(wrapped)) {}

    ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) override {
        return inner->Read(buffer, size);
    }
    ErrorOr<void> Write(const void* buffer, std::uint32_t size) override {
        return inner->Write(buffer, size);
    }
    ErrorOr<void> Seek64(std::int64_t position) override { return inner->Seek64(position); }
    ErrorOr<void> Skip64(std::int64_t distance) override { return inner->Skip64(distance); }
    ErrorOr<void> SeekFromEnd64(std::int64_t distance) override { return inner->SeekFromEnd64(distance); }
    ErrorOr<std::int64_t> Tell64() override { return inner->Tell64(); }
    ErrorOr<std::int64_t> GetSize64() override { return inner->GetSize64(); }
    ErrorOr<void> SetSize64(std::int64_t size) override { return inner->SetSize64(size); }
    ErrorOr<void> ClaimSize64(std::int64_t size) override { return inner->ClaimSize64(size); }
    ErrorOr<void> Sync() override { return inner->Sync(); }
    ErrorOr<void> TryLock() override { return inner->TryLock(); }
    ErrorOr<void> TryLockShared() override { return inner->TryLockShared(); }

protected:
    CAbstractFile& Inner() { return *inner; }

private:
    std::unique_ptr<CAbstractFile> inner;
};

} // namespace testsupport
