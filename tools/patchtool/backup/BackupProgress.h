#pragma once

#include <cstdint>

// Told how long a backup or a restore has come: first the bytes in all, then each piece done.
class CBackupProgress {
public:
    virtual ~CBackupProgress() = default;
    virtual void Start(std::uint64_t total) = 0;
    virtual void Advance(std::uint64_t bytes) = 0;
};
