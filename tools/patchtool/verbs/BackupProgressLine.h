#pragma once

#include "tools/patchtool/backup/BackupProgress.h"
#include "tools/patchtool/commandline/Progress.h"

#include <memory>
#include <string>

// The progress of a backup or a restore as the tool's progress line, drawn from the moment the
// total is known.
class CBackupProgressLine : public CBackupProgress {
public:
    CBackupProgressLine(ToolContext& setContext, std::string setLabel)
        : context(setContext), label(std::move(setLabel)) {}
    void Start(std::uint64_t total) override { line = std::make_unique<CProgress>(context, label, total); }
    void Advance(std::uint64_t bytes) override {
        if (line) {
            line->Advance(bytes);
        }
    }

private:
    ToolContext& context;
    std::string label;
    std::unique_ptr<CProgress> line;
};
