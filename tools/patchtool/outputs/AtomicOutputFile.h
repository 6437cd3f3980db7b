#pragma once

#include "filesystem/AbstractFile.h"
#include "filesystem/FileSystem.h"
#include "filesystem/Interruption.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/commandline/Verb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What an output file may replace.
struct OutputRules {
    bool force = false; // an existing file may be replaced
    // Files the verb reads; the output may never be one of them, --force or not.
    std::vector<std::wstring> inputs;
    // The output may be a file of an archive set (only for `sample`, which makes one).
    bool archiveFileAllowed = false;
    // The output is a program (a patch): created so that its users may run it, as the umask allows.
    bool executable = false;
};

// Checks that `target` may be written under `rules`, before any work is done: not an input, not the
// running patchtool, not a file of an archive set (DATA0.RKV, DATA1.RKV, anything in the res folder
// beside them), nothing but a regular file (a directory, a device, a named pipe or a link to one is
// never replaced, --force or not), and not existing unless forced; or why it may not. Asks
// `fileSystem` about the names.
Status CheckOutputTarget(CFileSystem& fileSystem, const std::wstring& target, const OutputRules& rules);
// The same after removing a claim of the target's name that a killed run left (see CAtomicOutputFile),
// which it tells on the context's standard error.
Status CheckOutputTarget(ToolContext& context, const std::wstring& target, const OutputRules& rules);

// An output file that appears whole or not at all: it is written beside its target under a
// temporary name and renamed into place by Commit once complete and on the disk, and its name is
// put on the disk after it. Until then, and
// on every failure, the temporary is removed when the object goes. An interruption by the user
// while it is written makes the next Write or the Commit fail; the temporary is removed, and then
// the interruption takes its course.
//
// The temporary is ".NAME.patchtool-PID-RANDOM.tmp" beside the target NAME: made only where no name
// is (a planted link never receives it), unpredictable, and telling whose it is, so a later run for
// the same target removes one whose process is gone (killed before it could clean up) and says so.
// The rename never replaces a file that appeared while the output was written, unless forced; where
// the file system can only rename over a name, the name is claimed by an exclusive create first,
// and a claim whose run was killed is removed by the next run for the target, which says so.
class CAtomicOutputFile {
public:
    // Notices (a stale temporary removed) go to the context's standard error.
    explicit CAtomicOutputFile(ToolContext& toolContext)
        : context(toolContext), fileSystem(toolContext.fileSystem), notices(Notices(toolContext)) {}
    ~CAtomicOutputFile();
    CAtomicOutputFile(const CAtomicOutputFile&) = delete;
    CAtomicOutputFile& operator=(const CAtomicOutputFile&) = delete;

    // Checks the target (CheckOutputTarget), removes the temporaries of dead runs for it and creates
    // the empty temporary file beside it.
    Status Create(const std::wstring& target, const OutputRules& rules);

    // Appends all `size` bytes, or says why not, naming the output and giving the system's reason.
    Status Write(const void* data, std::size_t size);
    std::uint64_t BytesWritten() const { return written; }
    // Puts `size` bytes in place of those written at `position`, all of which must have been
    // written (a header field known only once the rest is); the next Write still appends.
    Status WriteAt(std::uint64_t position, const void* data, std::uint32_t size);

    // Puts the temporary on the disk, closes it, renames it to the target and puts the folder's new
    // name on the disk: once it succeeds, the output survives a power cut. A sync that fails is
    // told naming the target, and leaves no output.
    Status Commit();

    const std::wstring& Target() const { return target; }
    const std::wstring& TemporaryPath() const { return temporary; }

private:
    void Discard();
    void RemoveStaleTemporaries();

    ToolContext& context;
    CFileSystem& fileSystem;
    CTextSink& notices;
    std::wstring target;
    std::wstring temporary;
    std::unique_ptr<CAbstractFile> file;
    std::uint64_t written = 0;
    bool force = false;
    // Declared last, so an interruption is delivered only once the temporary is gone.
    std::unique_ptr<CInterruptionGuard> interruptionGuard;
};
