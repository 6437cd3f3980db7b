// patch_benchmark: the patcher against the floor, the least any program must do to write the same
// bytes to the same places.
//
//   patch_benchmark [--runs N] [--quick] [--case TEXT] [--windows-patcher PATCHER.EXE] [--keep DIR]
//
// --case runs only the cases whose name holds TEXT (and the empty patch, which the per-unit figures
// need); --keep leaves each case's folder in DIR, with its patch, its archive and a "patcher" work
// folder to run it in by hand, for instance under perf.
//
// Each case gets a realistic archive set (1207 entries of mixed sizes, some packed, loose resource
// files) and a patch made from the patcher beside this program, by patchtool build beside it where
// every entry is named once. The patcher, floor_copy in each of its ways (read, copy_file_range,
// sendfile, mapping) and, for a single payload, dd then run in turns from the same state: before every run
// the archive is put back as it was and the file system is synced, so each run starts with a warm page cache
// and no dirty pages. The first round checks that every floor left byte for byte what the patcher left and
// that the patcher printed what it should. The figures are medians over the rounds; the floor of a case is
// the best of its floor_copy ways, and each way is shown against it.
//
// With --windows-patcher (and wine on the path) the mixed case, 2,700 small records and one large
// payload also run the Windows build under wine and compare it with the native one.
//
// Where users are, beside the file case: the cases that print many lines also run with standard
// output a terminal (a pseudo-terminal, which wine makes a console), and the cases that write over
// entries' bytes also run as an ordinary account, whose default lock limit of 8 MiB refuses the
// locked view of a large payload.

#include "FloorPlan.h"
#include "NativeFileSystem.h"
#include "archive/ArchiveEntry.h"
#include "archive/EntryNumbering.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "container/ChecksumBlock.h"
#include "container/ContainerReader.h"
#include "tools/containerwriter/ContainerLayout.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <malloc.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMiB = 1u << 20;

[[noreturn]] void Die(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::fprintf(stderr, "patch_benchmark: ");
    std::vfprintf(stderr, format, arguments);
    std::fprintf(stderr, "\n");
    va_end(arguments);
    std::exit(1);
}

// A descriptor closed when it goes.
class CFd {
public:
    CFd(const fs::path& path, int flags, mode_t mode = 0644)
        : fd(open(path.c_str(), flags | O_CLOEXEC, mode)) {
        if (fd < 0) {
            Die("cannot open %s: %s", path.c_str(), std::strerror(errno));
        }
    }
    ~CFd() { close(fd); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

void WriteAll(int fd, const void* bytes, std::size_t length) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t moved = write(fd, at, length);
        if (moved <= 0) {
            Die("write: %s", std::strerror(errno));
        }
        at += moved;
        length -= static_cast<std::size_t>(moved);
    }
}

std::size_t ReadUpTo(int fd, void* bytes, std::size_t length, std::uint64_t at) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t moved = pread(fd, static_cast<unsigned char*>(bytes) + done, length - done,
                                    static_cast<off_t>(at + done));
        if (moved < 0) {
            Die("pread: %s", std::strerror(errno));
        }
        if (moved == 0) {
            break;
        }
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

// Bytes that look like data and never repeat: word i of stream `seed` depends on both alone, so a
// stream can be written in pieces.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

void WriteStream(int fd, std::uint64_t seed, std::uint64_t length) {
    std::vector<std::uint64_t> piece(kMiB / 8);
    std::uint64_t word = 0;
    while (length > 0) {
        for (std::uint64_t& value : piece) {
            value = Mix(seed * 0x100000001B3ull + word++);
        }
        const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(length, kMiB));
        WriteAll(fd, piece.data(), now);
        length -= now;
    }
}

// A small deterministic random source for the shapes of the cases.
class CRandom {
public:
    explicit CRandom(std::uint64_t seed) : state(seed) {}
    std::uint64_t Next() { return Mix(state++); }
    std::uint32_t Uniform(std::uint32_t low, std::uint32_t high) { // inclusive
        return low + static_cast<std::uint32_t>(Next() % (std::uint64_t{high} - low + 1));
    }
    std::uint32_t LogUniform(std::uint32_t low, std::uint32_t high) {
        const double unit = static_cast<double>(Next() >> 11) / 9007199254740992.0;
        return static_cast<std::uint32_t>(std::exp(std::log(low) + unit * (std::log(high) - std::log(low))));
    }

private:
    std::uint64_t state;
};

struct Payload {
    std::uint32_t entryNumber;
    std::uint32_t size;
};

struct Case {
    std::string name;
    std::vector<std::uint32_t> entrySizes; // 1207 entries, laid out back to back in slots
    std::vector<bool> packed;
    std::vector<std::uint32_t> looseSizes; // resource i exists, holding a payload of this many bytes
    std::vector<Payload> payloads;
    bool withDd = false;
    bool withWine = false;
    bool withTerminal = false; // also with standard output a terminal
    bool withOrdinary = false; // also as an ordinary account
};

// The archive every case starts from: entries of 512 bytes to 512 KiB, one in ten packed, and no
// loose files unless a case asks for them.
Case BaseCase(std::string name, std::uint64_t seed) {
    Case c;
    c.name = std::move(name);
    CRandom random(seed);
    for (std::uint32_t i = 0; i < ARCHIVE_SHORT_ENTRY_COUNT; ++i) {
        c.entrySizes.push_back(random.LogUniform(512, 512 * 1024));
        c.packed.push_back(random.Uniform(0, 9) == 0);
    }
    return c;
}

Case SinglePayload(std::uint32_t mib, bool inPlace) {
    Case c = BaseCase((inPlace ? "in place " : "appended ") + std::to_string(mib) + " MiB", mib);
    const std::uint32_t size = mib * kMiB;
    if (inPlace) {
        // Same slot, a different length: written over the old bytes with fill, record rewritten.
        c.entrySizes[3] = size - 8;
        c.packed[3] = false;
        c.payloads.push_back({3, size - 24});
    } else {
        c.payloads.push_back({3, size});
    }
    c.withDd = true;
    c.withWine = !inPlace && mib == 256;
    c.withOrdinary = inPlace;
    return c;
}

Case Mixed(std::uint32_t count) {
    Case c = BaseCase("mixed " + std::to_string(count) + " records", 600);
    CRandom random(601);
    std::vector<std::uint32_t> order(ARCHIVE_SHORT_ENTRY_COUNT);
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (std::size_t i = order.size() - 1; i > 0; --i) {
        std::swap(order[i], order[random.Next() % (i + 1)]);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t entry = order[i % order.size()];
        const std::uint32_t size = random.LogUniform(64 * 1024, 4 * kMiB);
        // Every other one keeps its slot and goes in place; the rest move to the end.
        if (i % 2 == 0) {
            c.entrySizes[entry] = size - (size % 32 == 0 ? 0 : 1);
            c.packed[entry] = false;
        }
        c.payloads.push_back({entry, size});
    }
    c.withWine = true;
    c.withTerminal = true;
    c.withOrdinary = true;
    return c;
}

// Payloads of 4 to 8 MiB written over entries' bytes: around the length where a locked view of the
// patch starts to beat reading the payload into the kept buffer.
Case MidSizedInPlace() {
    Case c = BaseCase("15 in place of 4-8 MiB", 650);
    CRandom random(651);
    for (std::uint32_t i = 0; i < 15; ++i) {
        const std::uint32_t entry = 20 + i * 40;
        const std::uint32_t size = random.Uniform(4 * kMiB, 8 * kMiB);
        c.entrySizes[entry] = size - (size % 32 == 0 ? 0 : 1);
        c.packed[entry] = false;
        c.payloads.push_back({entry, size});
    }
    c.withOrdinary = true;
    return c;
}

Case SmallRecords(std::uint32_t count) {
    Case c = BaseCase(std::to_string(count) + " small records", 700);
    CRandom random(701 + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        c.payloads.push_back({random.Uniform(0, ARCHIVE_SHORT_ENTRY_COUNT - 1), random.Uniform(100, 200)});
    }
    // A patch of a few thousand small records is what a console pays most for.
    c.withWine = count == 2700;
    c.withTerminal = count == 2700;
    return c;
}

Case LooseFiles(std::uint32_t count) {
    Case c = BaseCase(std::to_string(count) + " loose files of 1 MiB", 800);
    for (std::uint32_t i = 0; i < count; ++i) {
        c.looseSizes.push_back(kMiB + 1000 - (i * 37) % 2000); // some shrink, some grow
        c.payloads.push_back({EntryNumberOfLooseFile(i), kMiB - (i * 37) % 128});
    }
    return c;
}

Case Empty() {
    Case c = BaseCase("empty patch", 900);
    c.withWine = true; // tells what starting wine costs
    c.withTerminal = true;
    return c;
}

// --- building a case ---------------------------------------------------------------------------

std::string LooseName(std::uint32_t resource) {
    char name[32];
    std::snprintf(name, sizeof(name), "D%05u.bin", resource);
    return name;
}

struct Built {
    fs::path directory;
    fs::path pristine;
    std::uint64_t dataSize = 0;
    std::vector<FloorOp> plan;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> overwritten; // data file regions inside the old end
    std::vector<std::uint32_t> looseTouched;
    std::string expectedOutput;
    std::uint32_t largestPayload = 0;
    std::uint32_t largestInPlace = 0; // of the payloads written over an entry's bytes or a loose file
};

void WriteArchive(const Case& c, const fs::path& directory, Built& built,
                  std::vector<ArchiveEntry>& entries) {
    std::error_code error;
    fs::create_directories(directory / "res", error);
    std::uint64_t cursor = 0;
    for (std::size_t i = 0; i < c.entrySizes.size(); ++i) {
        entries.push_back(ArchiveEntry{cursor, c.entrySizes[i], c.entrySizes[i], c.packed[i] ? 1u : 0u});
        cursor += SlotLength(c.entrySizes[i]);
    }
    built.dataSize = cursor;
    {
        CFd index(directory / "DATA0.RKV", O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(index.Get(), entries.data(), entries.size() * sizeof(ArchiveEntry));
        CFd data(directory / "DATA1.RKV", O_WRONLY | O_CREAT | O_TRUNC);
        WriteStream(data.Get(), 1, cursor);
    }
    for (std::uint32_t i = 0; i < c.looseSizes.size(); ++i) {
        CFd loose(directory / "res" / LooseName(i), O_WRONLY | O_CREAT | O_TRUNC);
        LooseFileHeader header;
        BuildLooseFileHeader(c.looseSizes[i], header);
        WriteAll(loose.Get(), &header, sizeof(header));
        WriteStream(loose.Get(), 1000 + i, LooseFileLength(c.looseSizes[i]) - sizeof(header));
    }
}

struct Sample {
    double seconds;
    double peakMiB;
};

// How a contender's process starts: standard output a file or a terminal, and with the account's
// own rights or as an ordinary account (8 MiB of locked memory at most, no right to more).
struct Start {
    bool terminal = false;
    bool ordinaryAccount = false;
    bool device = false; // standard output the null device: a character device that is no console
};

Sample Run(const std::vector<std::string>& command, const fs::path& directory, const fs::path& output,
           Start start = {});

// patchtool keeps only the last payload of an entry named twice, so it makes the patches whose
// entries are all different; the others (the small records) are laid out here.
bool PatchtoolCanMake(const Case& c) {
    std::vector<bool> named(ARCHIVE_SHORT_ENTRY_COUNT + LOOSE_RESOURCE_COUNT, false);
    for (const Payload& payload : c.payloads) {
        if (payload.entryNumber >= named.size() || named[payload.entryNumber]) {
            return false;
        }
        named[payload.entryNumber] = true;
    }
    return !c.payloads.empty();
}

// The patch as its author makes it: the payloads as files and a list of them, given to patchtool
// build, with its checksum block or without. Gives where each payload starts, from the patch's own
// record table.
std::vector<std::uint32_t> BuildWithPatchtool(const Case& c, const fs::path& patchtool,
                                              const fs::path& patcher, const fs::path& output,
                                              bool checksums) {
    const fs::path folder = output.parent_path() / (output.filename().string() + "-payloads");
    std::error_code error;
    fs::create_directories(folder, error);
    std::string list;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        const std::string name = "payload" + std::to_string(i);
        CFd out(folder / name, O_WRONLY | O_CREAT | O_TRUNC);
        WriteStream(out.Get(), 5000 + i, c.payloads[i].size);
        list += std::to_string(c.payloads[i].entryNumber) + " " + name + "\n";
    }
    {
        CFd out(folder / "list.txt", O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(out.Get(), list.data(), list.size());
    }
    std::vector<std::string> command = {
        patchtool.string(), "build",          "-o",     output.string(),
        "--patcher",        patcher.string(), "--list", (folder / "list.txt").string(),
        "--force"};
    if (!checksums) {
        command.push_back("--no-checksums");
    }
    Run(command, output.parent_path(), folder / "patchtool.out");
    fs::remove_all(folder, error);

    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> file = fileSystem.OpenFile(output.wstring().c_str(), FILE_MODE_READ);
    PatchContainer container;
    if (!file || ReadContainer(*file, container) != ContainerStatus::Ready ||
        container.RecordCount() != c.payloads.size()) {
        Die("patchtool made %s, which does not hold the case's payloads", output.c_str());
    }
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        const PatchRecord& record = container.records[i];
        if (record.entryIndex != c.payloads[i].entryNumber || record.dataSize != c.payloads[i].size) {
            Die("patchtool made %s with its records in another order", output.c_str());
        }
        offsets.push_back(record.dataOffset);
    }
    return offsets;
}

// The checksum block of the payloads `records` name in `output`, summed as the patcher sums them.
std::vector<std::uint8_t> ChecksummedTail(const fs::path& output, std::vector<PatchRecord> records,
                                          std::uint32_t tablePosition) {
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> file = fileSystem.OpenFile(output.wstring().c_str(), FILE_MODE_READ);
    CPayloadSummer summer;
    std::vector<std::uint64_t> checksums(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].reserved = CHECKSUM_RECORD_MARK;
        if (!file || !summer.Sum(*file, file->GetSize64(), records[i], checksums[i])) {
            Die("cannot sum payload %zu of %s", i, output.c_str());
        }
    }
    PatchTrailer trailer = MakeTrailer(tablePosition, static_cast<std::uint32_t>(records.size()));
    trailer.reserved = static_cast<std::uint32_t>(tablePosition + records.size() * sizeof(PatchRecord));
    return ContainerTail(records, trailer, tablePosition, 1, ChecksumBlockBytes(records, trailer, checksums));
}

// The patcher followed by the payloads and the container, with its checksum block or without;
// gives where each payload starts.
std::vector<std::uint32_t> WritePatch(const Case& c, const fs::path& patcher, const fs::path& output,
                                      bool checksums) {
    std::vector<std::uint32_t> offsets;
    CFd in(patcher, O_RDONLY);
    CFd out(output, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    std::vector<unsigned char> piece(kMiB);
    std::uint64_t position = 0;
    for (;;) {
        const std::size_t moved = ReadUpTo(in.Get(), piece.data(), piece.size(), position);
        if (moved == 0) {
            break;
        }
        WriteAll(out.Get(), piece.data(), moved);
        position += moved;
    }
    // The payloads lie before the table, so to the writer they are part of the file it extends.
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        offsets.push_back(static_cast<std::uint32_t>(position));
        WriteStream(out.Get(), 5000 + i, c.payloads[i].size);
        position += c.payloads[i].size;
    }
    CContainerWriter writer(position);
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        writer.AddRecord(PatchRecord{c.payloads[i].entryNumber, 0, offsets[i], c.payloads[i].size});
    }
    const std::vector<std::uint8_t> tail =
        checksums ? ChecksummedTail(output, writer.Records(), writer.TablePosition()) : writer.Finish();
    WriteAll(out.Get(), tail.data(), tail.size());
    return offsets;
}

// Works out the writes of the run with the archive's own numbering and placement rules.
void MakePlan(const Case& c, std::vector<ArchiveEntry> entries, const std::vector<std::uint32_t>& offsets,
              Built& built) {
    std::uint64_t end = built.dataSize;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        const Payload& payload = c.payloads[i];
        built.largestPayload = std::max(built.largestPayload, payload.size);
        built.expectedOutput += "Processing patch " + std::to_string(payload.entryNumber) + "\nDone\n";
        const EntryTarget target = ResolveEntryNumber(entries.size(), payload.entryNumber);
        FloorOp op{};
        op.length = payload.size;
        op.source = offsets[i];
        if (target.kind == EntryTargetKind::LooseFile) {
            op.step = FloorStep::LooseFile;
            op.target = target.number;
            built.largestInPlace = std::max(built.largestInPlace, payload.size);
            built.plan.push_back(op);
            built.looseTouched.push_back(target.number);
            continue;
        }
        if (target.kind != EntryTargetKind::IndexEntry) {
            Die("case %s refers to a refused entry", c.name.c_str());
        }
        ArchiveEntry& entry = entries[target.number];
        const EntryPlacement placement = PlaceEntry(entry, payload.size);
        const std::uint64_t endBefore = end;
        op.step = FloorStep::Payload;
        op.target = placement.Position(endBefore);
        op.fill = placement.fill;
        if (placement.inPlace) {
            built.largestInPlace = std::max(built.largestInPlace, payload.size);
        }
        built.plan.push_back(op);
        if (op.target < built.dataSize) {
            built.overwritten.emplace_back(
                op.target,
                std::min<std::uint64_t>(placement.WriteEnd(endBefore), built.dataSize) - op.target);
        }
        end = placement.EndAfter(endBefore);
        if (placement.keepsRecord) {
            continue;
        }
        entry = placement.RecordAfter(endBefore);
        FloorOp record{};
        record.step = FloorStep::Record;
        record.target = std::uint64_t{target.number} * sizeof(ArchiveEntry);
        std::memcpy(record.record, &entry, sizeof(entry));
        built.plan.push_back(record);
    }
    built.expectedOutput += "Success!\nPress Any Key...";
}

// --- resetting and comparing -------------------------------------------------------------------

void CopyRange(const fs::path& from, const fs::path& to, std::uint64_t at, std::uint64_t length,
               bool truncate) {
    CFd in(from, O_RDONLY);
    CFd out(to, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0));
    auto inAt = static_cast<off_t>(at);
    auto outAt = static_cast<off_t>(at);
    while (length > 0) {
        const ssize_t moved = copy_file_range(in.Get(), &inAt, out.Get(), &outAt, length, 0);
        if (moved <= 0) {
            Die("copy_file_range %s: %s", from.c_str(), std::strerror(errno));
        }
        length -= static_cast<std::uint64_t>(moved);
    }
}

std::uint64_t FileSize(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        Die("stat %s", path.c_str());
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void CopyWhole(const fs::path& from, const fs::path& to) {
    CopyRange(from, to, 0, FileSize(from), true);
}

void Sync(const fs::path& directory) {
    CFd fd(directory, O_RDONLY | O_DIRECTORY);
    syncfs(fd.Get());
}

// Puts a work folder back to the pristine set, touching only what a run changes.
void Reset(const Built& built, const fs::path& work) {
    CopyWhole(built.pristine / "DATA0.RKV", work / "DATA0.RKV");
    {
        CFd data(work / "DATA1.RKV", O_WRONLY);
        if (ftruncate(data.Get(), static_cast<off_t>(built.dataSize)) != 0) {
            Die("ftruncate");
        }
    }
    for (const auto& [at, length] : built.overwritten) {
        CopyRange(built.pristine / "DATA1.RKV", work / "DATA1.RKV", at, length, false);
    }
    for (const std::uint32_t resource : built.looseTouched) {
        CopyWhole(built.pristine / "res" / LooseName(resource), work / "res" / LooseName(resource));
    }
    Sync(work);
}

// Gives back the space a run added to the data file; Reset puts the rest back before the next run.
void Shrink(const Built& built, const fs::path& work) {
    if (truncate((work / "DATA1.RKV").c_str(), static_cast<off_t>(built.dataSize)) != 0) {
        Die("truncate %s", work.c_str());
    }
}

void MakeWorkFolder(const Built& built, const fs::path& work) {
    std::error_code error;
    fs::copy(built.pristine, work, fs::copy_options::recursive, error);
    if (error) {
        Die("cannot copy the archive to %s: %s", work.c_str(), error.message().c_str());
    }
}

bool SameFile(const fs::path& a, const fs::path& b) {
    if (FileSize(a) != FileSize(b)) {
        return false;
    }
    CFd fa(a, O_RDONLY);
    CFd fb(b, O_RDONLY);
    std::vector<unsigned char> pa(kMiB);
    std::vector<unsigned char> pb(kMiB);
    for (std::uint64_t at = 0;; at += kMiB) {
        const std::size_t na = ReadUpTo(fa.Get(), pa.data(), kMiB, at);
        const std::size_t nb = ReadUpTo(fb.Get(), pb.data(), kMiB, at);
        if (na != nb || std::memcmp(pa.data(), pb.data(), na) != 0) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

void ExpectSameArchive(const Built& built, const fs::path& a, const fs::path& b, const char* what) {
    std::vector<fs::path> files = {"DATA0.RKV", "DATA1.RKV"};
    for (const std::uint32_t resource : built.looseTouched) {
        files.push_back(fs::path("res") / LooseName(resource));
    }
    for (const fs::path& file : files) {
        if (!SameFile(a / file, b / file)) {
            Die("%s: %s differs from the patcher's", what, file.c_str());
        }
    }
}

std::string ReadText(const fs::path& path) {
    CFd fd(path, O_RDONLY);
    std::string text(FileSize(path), '\0');
    ReadUpTo(fd.Get(), text.data(), text.size(), 0);
    return text;
}

// --- running -----------------------------------------------------------------------------------

Sample Run(const std::vector<std::string>& command, const fs::path& directory, const fs::path& output,
           Start start) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    int master = -1;
    int slave = -1;
    if (start.terminal) {
        // Raw, so the terminal passes on the bytes as the program writes them.
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
            Die("cannot open a pseudo-terminal: %s", std::strerror(errno));
        }
    }
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = start.terminal ? slave
                        : start.device ? open("/dev/null", O_WRONLY)
                                       : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(directory.c_str()) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
            _exit(127);
        }
        if (start.ordinaryAccount) {
            // The default limit of an ordinary account, and no capability to pass it: root keeps
            // none after exec once it is gone from the bounding set.
            const rlimit limit{8 * kMiB, 8 * kMiB};
            if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0 ||
                (geteuid() == 0 && prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0) != 0)) {
                _exit(126);
            }
        }
        if (master >= 0) {
            close(master);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    if (start.terminal) {
        close(slave);
        // The terminal is read while the program runs, or a full terminal would stop it.
        std::string shown;
        char piece[65536];
        for (;;) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 10) > 0) {
                const ssize_t got = read(master, piece, sizeof(piece));
                if (got > 0) {
                    shown.append(piece, static_cast<std::size_t>(got));
                    continue;
                }
            }
            if (ended == 0) {
                ended = wait4(child, &status, WNOHANG, &usage);
            }
            if (ended != 0) {
                break; // what it wrote was read before the poll found no more
            }
        }
        close(master);
        CFd out(output, O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(out.Get(), shown.data(), shown.size());
    } else if (child > 0) {
        ended = wait4(child, &status, 0, &usage);
    }
    if (child < 0 || ended != child) {
        Die("cannot run %s", command[0].c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Die("%s in %s ended with status %d", command[0].c_str(), directory.c_str(), status);
    }
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Options {
    int runs = 7;
    bool quick = false;
    std::string only;
    fs::path windowsPatcher;
    fs::path keep;
};

// The ways floor_copy moves the bytes; a case's floor is the best of them.
constexpr const char* kFloorWays[] = {"read", "copy_file_range", "sendfile", "mapping"};
constexpr std::size_t kFloorWayCount = sizeof(kFloorWays) / sizeof(kFloorWays[0]);

struct Result {
    std::string name;
    std::uint32_t records = 0;
    std::uint64_t payloadBytes = 0;
    std::uint32_t largestPayload = 0;
    std::uint32_t largestInPlace = 0;
    double patcher = 0;
    double checksummed = 0; // the same patch with its checksum block
    double floor = 0;       // the best of floors
    double floors[kFloorWayCount] = {};
    double dd = 0;           // 0 when not run
    double wine = 0;         // 0 when not run
    double terminal = 0;     // the patcher with standard output a terminal; 0 when not run
    double wineTerminal = 0; // the Windows build the same way; 0 when not run
    double wineDevice = 0;   // the Windows build with standard output the null device; 0 when not run
    double ordinary = 0;     // the patcher as an ordinary account; 0 when not run
    double peakMiB = 0;
    double checksummedPeakMiB = 0;
    double ordinaryPeakMiB = 0;
    double winePeakMiB = 0;
};

Result RunCase(const Case& c, const Options& options, const fs::path& root, const fs::path& bin) {
    if (c.name.find(options.only) == std::string::npos && !c.payloads.empty()) {
        return Result{};
    }
    std::printf("  %-26s", c.name.c_str());
    std::fflush(stdout);
    Built built;
    std::string folder = c.name;
    std::replace(folder.begin(), folder.end(), ' ', '-');
    built.directory = root / folder;
    built.pristine = built.directory / "pristine";
    std::error_code error;
    fs::remove_all(built.directory, error);
    fs::create_directories(built.directory, error);

    std::vector<ArchiveEntry> entries;
    WriteArchive(c, built.pristine, built, entries);
    const fs::path patch = built.directory / "patch";
    const bool patchtool = PatchtoolCanMake(c);
    const auto makePatch = [&](const fs::path& patcher, const fs::path& output, bool checksums) {
        return patchtool ? BuildWithPatchtool(c, bin / "patchtool", patcher, output, checksums)
                         : WritePatch(c, patcher, output, checksums);
    };
    MakePlan(c, entries, makePatch(bin / "patcher", patch, false), built);
    // The block lies after the table, so the payloads are where they are in the plain patch.
    const fs::path checksummedPatch = built.directory / "patch-checksummed";
    makePatch(bin / "patcher", checksummedPatch, true);
    const fs::path plan = built.directory / "plan";
    {
        CFd out(plan, O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(out.Get(), built.plan.data(), built.plan.size() * sizeof(FloorOp));
    }
    const FloorOp first = built.plan.empty() ? FloorOp{} : built.plan.front();
    const fs::path expected = built.directory / "expected.out";
    {
        CFd out(expected, O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(out.Get(), built.expectedOutput.data(), built.expectedOutput.size());
    }
    // A child's peak memory counts this process's memory at the fork, so the bulky parts go first.
    std::vector<FloorOp>().swap(built.plan);
    std::string().swap(built.expectedOutput);
    malloc_trim(0);
    const bool wine = c.withWine && !options.windowsPatcher.empty();
    const fs::path windowsPatch = built.directory / "patch.exe";
    if (wine) {
        makePatch(options.windowsPatcher, windowsPatch, false);
    }

    struct Contender {
        const char* name;
        std::vector<std::string> command;
        fs::path work;
        std::vector<double> times;
        std::vector<double> peaks;
        Start start;
    };
    std::vector<Contender> contenders;
    contenders.push_back({"patcher", {patch.string()}, built.directory / "patcher", {}, {}, {}});
    contenders.push_back(
        {"checksummed", {checksummedPatch.string()}, built.directory / "checksummed", {}, {}, {}});
    for (const char* way : kFloorWays) {
        contenders.push_back({way,
                              {(bin / "floor_copy").string(), way, patch.string(), plan.string()},
                              built.directory / (std::string("floor-") + way),
                              {},
                              {},
                              {}});
    }
    if (c.withDd) {
        const FloorOp& op = first;
        contenders.push_back(
            {"dd",
             {"dd", "if=" + patch.string(), "of=DATA1.RKV", "bs=1M", "conv=notrunc", "status=none",
              "iflag=skip_bytes,count_bytes", "oflag=seek_bytes", "skip=" + std::to_string(op.source),
              "count=" + std::to_string(op.length), "seek=" + std::to_string(op.target)},
             built.directory / "dd",
             {},
             {},
             {}});
    }
    if (wine) {
        contenders.push_back({"wine", {"wine", windowsPatch.string()}, built.directory / "wine", {}, {}, {}});
    }
    if (c.withTerminal) {
        contenders.push_back(
            {"terminal", {patch.string()}, built.directory / "terminal", {}, {}, {true, false, false}});
        if (wine) {
            contenders.push_back({"wine-terminal",
                                  {"wine", windowsPatch.string()},
                                  built.directory / "wine-terminal",
                                  {},
                                  {},
                                  {true, false, false}});
            contenders.push_back({"wine-device",
                                  {"wine", windowsPatch.string()},
                                  built.directory / "wine-device",
                                  {},
                                  {},
                                  {false, false, true}});
        }
    }
    if (c.withOrdinary) {
        contenders.push_back(
            {"ordinary", {patch.string()}, built.directory / "ordinary", {}, {}, {false, true, false}});
    }
    for (Contender& contender : contenders) {
        MakeWorkFolder(built, contender.work);
    }
    // Warm: every input is read once before the first timed run.
    SameFile(patch, patch);
    SameFile(checksummedPatch, checksummedPatch);

    // Cases of a few milliseconds are at the mercy of everything else on the machine: they get
    // three times the rounds.
    std::uint64_t payloadBytes = 0;
    for (const Payload& payload : c.payloads) {
        payloadBytes += payload.size;
    }
    const int rounds = payloadBytes < 64 * std::uint64_t{kMiB} ? options.runs * 3 : options.runs;
    for (int round = 0; round < rounds; ++round) {
        // The first round runs the patcher first, for the comparisons; later rounds start one
        // contender further on each time, since a run's place in the round moves its time (the
        // one right after the round's start measured up to twice the same build's later in it).
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(turn + static_cast<std::size_t>(round)) % contenders.size()];
            Reset(built, contender.work);
            const fs::path output = built.directory / (std::string(contender.name) + ".out");
            const Sample sample = Run(contender.command, contender.work, output, contender.start);
            contender.times.push_back(sample.seconds);
            contender.peaks.push_back(sample.peakMiB);
            const std::string name = contender.name;
            // Only the patcher's result is kept for the comparisons of the first round: the data
            // files of large cases would fill the temporary folder.
            const auto shrink = [&](const Contender& done) {
                if (std::string(done.name) != "patcher" || round > 0) {
                    Shrink(built, done.work);
                }
            };
            if (round > 0) {
                shrink(contender);
                continue;
            }
            if ((name == "patcher" || name == "checksummed" || name == "terminal" || name == "ordinary") &&
                ReadText(output) != ReadText(expected)) {
                Die("%s: the patcher printed something else than expected (see %s)", c.name.c_str(),
                    output.c_str());
            }
            if (name != "patcher" && name != "dd") {
                ExpectSameArchive(built, contenders[0].work, contender.work, (c.name + ", " + name).c_str());
            }
            if (name == "wine" || name == "wine-terminal") {
                std::string text = ReadText(output);
                // A console on a terminal shows the cursor again after each write.
                for (const std::string cursor : {"\033[?25l", "\033[?25h"}) {
                    for (std::size_t at; (at = text.find(cursor)) != std::string::npos;) {
                        text.erase(at, cursor.size());
                    }
                }
                std::erase(text, '\r');
                if (text != ReadText(expected)) {
                    Die("%s: the Windows patcher printed something else than expected", c.name.c_str());
                }
            }
            shrink(contender);
        }
        Shrink(built, contenders[0].work);
    }

    Result result;
    result.name = c.name;
    result.records = static_cast<std::uint32_t>(c.payloads.size());
    for (const Payload& payload : c.payloads) {
        result.payloadBytes += payload.size;
    }
    result.largestPayload = built.largestPayload;
    result.largestInPlace = built.largestInPlace;
    for (const Contender& contender : contenders) {
        const std::string name = contender.name;
        const double median = Median(contender.times);
        if (name == "patcher") {
            result.patcher = median;
            result.peakMiB = *std::max_element(contender.peaks.begin(), contender.peaks.end());
        } else if (name == "checksummed") {
            result.checksummed = median;
            result.checksummedPeakMiB = *std::max_element(contender.peaks.begin(), contender.peaks.end());
        } else if (name == "terminal") {
            result.terminal = median;
        } else if (name == "wine-terminal") {
            result.wineTerminal = median;
        } else if (name == "wine-device") {
            result.wineDevice = median;
        } else if (name == "ordinary") {
            result.ordinary = median;
            result.ordinaryPeakMiB = *std::max_element(contender.peaks.begin(), contender.peaks.end());
        } else if (const auto way = std::find_if(std::begin(kFloorWays), std::end(kFloorWays),
                                                 [&name](const char* w) { return name == w; });
                   way != std::end(kFloorWays)) {
            result.floors[way - std::begin(kFloorWays)] = median;
            result.floor = result.floor == 0 ? median : std::min(result.floor, median);
        } else if (name == "dd") {
            result.dd = median;
        } else {
            result.wine = median;
            result.winePeakMiB = *std::max_element(contender.peaks.begin(), contender.peaks.end());
        }
    }
    std::printf(" %8.1f ms\n", result.patcher * 1000);
    if (options.keep.empty()) {
        fs::remove_all(built.directory, error);
    }
    return result;
}

// The machine's load over the last minute: figures taken on a busy machine say less.
std::string LoadAverage() {
    char text[64] = "unknown";
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%63s", text) != 1) {
            std::snprintf(text, sizeof(text), "unknown");
        }
        std::fclose(file);
    }
    return text;
}

std::string Verdict(bool met) {
    return met ? "met" : "MISSED";
}

double Spread(const std::vector<double>& values) {
    if (values.empty() || *std::min_element(values.begin(), values.end()) <= 0) {
        return 0;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return (*high - *low) / *low;
}

} // namespace

int main(int argc, char** argv) {
    // Large blocks come from their own mappings and go back when freed (see RunCase).
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--quick") {
            options.quick = true;
        } else if (argument == "--windows-patcher" && i + 1 < argc) {
            options.windowsPatcher = fs::absolute(argv[++i]);
        } else if (argument == "--case" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (argument == "--keep" && i + 1 < argc) {
            options.keep = fs::absolute(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "usage: patch_benchmark [--runs N] [--quick] [--case TEXT] [--windows-patcher PATCHER.EXE] "
                "[--keep DIR]\n");
            return 2;
        }
    }
    std::error_code error;
    const fs::path bin = fs::read_symlink("/proc/self/exe", error).parent_path();
    fs::path root = options.keep;
    if (root.empty()) {
        std::string pattern = (fs::temp_directory_path(error) / "patch-benchmark-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            Die("cannot make a temporary folder");
        }
        root = pattern;
    }
    fs::create_directories(root, error);

    // --quick keeps the shapes and shrinks the sizes, to try the benchmark itself.
    const std::uint32_t scale = options.quick ? 16 : 1;
    const std::vector<std::uint32_t> singleSizes = {1, 64 / scale, 256 / scale, 1024 / scale, 2048 / scale};
    const std::vector<std::uint32_t> smallCounts = {1000 / scale, 2700, 10000 / scale, 100000 / scale};

    std::printf("patch_benchmark: %d rounds, %ld cores, load average %s, in %s\n", options.runs,
                sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str(), root.c_str());
    const Result empty = RunCase(Empty(), options, root, bin);
    std::vector<Result> singles;
    for (const std::uint32_t mib : singleSizes) {
        singles.push_back(RunCase(SinglePayload(mib, false), options, root, bin));
    }
    const Result inPlaceSmaller = RunCase(SinglePayload(64 / scale, true), options, root, bin);
    const Result inPlace = RunCase(SinglePayload(512 / scale, true), options, root, bin);
    const Result mixed = RunCase(Mixed(600 / scale), options, root, bin);
    const Result midSized = RunCase(MidSizedInPlace(), options, root, bin);
    std::vector<Result> smalls;
    for (const std::uint32_t count : smallCounts) {
        smalls.push_back(RunCase(SmallRecords(count), options, root, bin));
    }
    const Result loose = RunCase(LooseFiles(200 / scale), options, root, bin);

    // An empty patch still starts a process, opens the archive and reads the index: per-unit
    // figures are net of it.
    std::printf("\nload average at the end: %s\n", LoadAverage().c_str());
    std::printf("\nthe floor's ways, ms, and each against the best of them:\n%-24s", "case");
    for (const char* way : kFloorWays) {
        std::printf(" %22s", way);
    }
    std::printf("\n");
    const auto floorRow = [](const Result& r) {
        if (r.floor <= 0) {
            return;
        }
        std::printf("%-24s", r.name.c_str());
        for (const double figure : r.floors) {
            std::printf(" %11.1f ms %6.2fx", figure * 1000, figure / r.floor);
        }
        std::printf("\n");
    };
    floorRow(empty);
    for (const Result& r : singles) {
        floorRow(r);
    }
    floorRow(inPlaceSmaller);
    floorRow(inPlace);
    floorRow(mixed);
    floorRow(midSized);
    for (const Result& r : smalls) {
        floorRow(r);
    }
    floorRow(loose);

    std::printf("\n%-24s %8s %10s %10s %8s %8s %8s %10s %10s  %s\n", "case", "records", "payload", "patcher",
                "floor", "ratio", "dd", "peak RSS", "in place", "targets");
    const auto row = [&](const Result& r, const std::string& targets) {
        if (r.records == 0 && &r != &empty) {
            return; // not run
        }
        char dd[16] = "-";
        if (r.dd > 0) {
            std::snprintf(dd, sizeof(dd), "%.1f", r.dd * 1000);
        }
        std::printf("%-24s %8u %7.1f MiB %7.1f ms %5.1f ms %7.2fx %8s %6.1f MiB %6.2f MiB  %s\n",
                    r.name.c_str(), r.records, static_cast<double>(r.payloadBytes) / kMiB, r.patcher * 1000,
                    r.floor * 1000, r.patcher / r.floor, dd, r.peakMiB,
                    static_cast<double>(r.largestInPlace) / kMiB, targets.c_str());
    };
    // Memory: 8 MiB beyond the largest payload that the run must hold whole.
    const auto memory = [](const Result& r) {
        const bool met = r.peakMiB <= static_cast<double>(r.largestInPlace) / kMiB + 8.0;
        return "memory " + Verdict(met);
    };
    const auto ratio = [](const Result& r, double target) {
        char text[32];
        std::snprintf(text, sizeof(text), "ratio <= %.2f ", target);
        return text + Verdict(r.patcher / r.floor <= target);
    };
    row(empty, "");
    for (const Result& r : singles) {
        // One MiB is mostly the start of a process; 2 GiB is judged by its ms per MiB below.
        const bool judged =
            r.payloadBytes >= 64 * std::uint64_t{kMiB} && r.payloadBytes <= 1024 * std::uint64_t{kMiB};
        row(r, (judged ? ratio(r, 1.15) + ", " : std::string()) + memory(r));
    }
    row(inPlaceSmaller, memory(inPlaceSmaller));
    row(inPlace, ratio(inPlace, 1.7) + ", " + memory(inPlace));
    row(mixed, ratio(mixed, 1.15) + ", " + memory(mixed));
    row(midSized, memory(midSized));
    std::vector<double> perRecord;
    for (const Result& r : smalls) {
        if (r.records == 0) {
            continue;
        }
        const double patcher = (r.patcher - empty.patcher) / r.records;
        const double floor = (r.floor - empty.floor) / r.records;
        perRecord.push_back(patcher);
        char text[128];
        std::snprintf(text, sizeof(text), "%.2f us against %.2f us a record: %.2fx, <= 1.35 ", patcher * 1e6,
                      floor * 1e6, patcher / floor);
        row(r, text + Verdict(patcher / floor <= 1.35) + ", " + memory(r));
    }
    row(loose, ratio(loose, 1.15) + ", " + memory(loose));

    // The check reads every payload once more before the archive opens: at most 35 % of a run, 10 %
    // of 10,000 small records, and an appended run's peak memory within 3.1 MiB.
    std::printf("\nchecksums: the same patch without and with its checksum block\n");
    std::printf("%-24s %10s %10s %8s %10s  %s\n", "case", "plain", "checked", "cost", "peak RSS", "target");
    std::vector<const Result*> all = {&empty};
    for (const std::vector<Result>* group : {&singles, &smalls}) {
        for (const Result& r : *group) {
            all.push_back(&r);
        }
    }
    all.insert(all.begin() + 1 + static_cast<std::ptrdiff_t>(singles.size()),
               {&inPlaceSmaller, &inPlace, &mixed, &midSized});
    all.push_back(&loose);
    for (const Result* r : all) {
        if (r->records == 0 && r != &empty) {
            continue;
        }
        const double cost = r->checksummed / r->patcher - 1;
        const double target = r->records == 10000 ? 0.10 : 0.35;
        std::string verdict =
            "<= +" + std::to_string(static_cast<int>(target * 100)) + " % " + Verdict(cost <= target);
        if (r->largestInPlace == 0 && r->records == 1) {
            verdict += ", peak <= 3.1 MiB " + Verdict(r->checksummedPeakMiB <= 3.1);
        }
        std::printf("%-24s %7.1f ms %7.1f ms %+7.1f%% %6.1f MiB  %s\n", r->name.c_str(), r->patcher * 1000,
                    r->checksummed * 1000, cost * 100, r->checksummedPeakMiB, verdict.c_str());
    }

    std::printf("\nscaling, one appended payload of 64 MiB or more, net of the empty patch:");
    std::vector<double> perMiB;
    for (const Result& r : singles) {
        if (r.records == 0 || r.payloadBytes < 64 * std::uint64_t{kMiB}) {
            continue;
        }
        perMiB.push_back((r.patcher - empty.patcher) / (static_cast<double>(r.payloadBytes) / kMiB));
        std::printf("  %u MiB %.3f ms/MiB", static_cast<unsigned>(r.payloadBytes / kMiB),
                    perMiB.back() * 1000);
    }
    std::printf("; spread %.0f %% (<= 20 %% %s)\n", Spread(perMiB) * 100,
                Verdict(Spread(perMiB) <= 0.2).c_str());
    std::printf("scaling, small records, net of the empty patch:      ");
    for (std::size_t i = 0, shown = 0; i < smalls.size(); ++i) {
        if (smalls[i].records != 0) {
            std::printf("  %u: %.2f us/record", smalls[i].records, perRecord[shown++] * 1e6);
        }
    }
    std::printf("; spread %.0f %% (<= 20 %% %s)\n", Spread(perRecord) * 100,
                Verdict(Spread(perRecord) <= 0.2).c_str());
    std::printf("\nstandard output a terminal beside a file, net of the empty patch the same way:\n");
    for (const Result* r : std::vector<const Result*>{&mixed, &smalls[1]}) {
        if (r->terminal <= 0) {
            continue;
        }
        const double nativeFile = r->patcher - empty.patcher;
        const double nativeTerminal = r->terminal - empty.terminal;
        std::printf("%-24s native: file %.1f ms, terminal %.1f ms (%.2fx)", r->name.c_str(),
                    nativeFile * 1000, nativeTerminal * 1000, nativeTerminal / nativeFile);
        if (r->wineTerminal > 0 && empty.wineTerminal > 0) {
            const double wineFile = r->wine - empty.wine;
            const double wineTerminal = r->wineTerminal - empty.wineTerminal;
            std::printf("; wine: file %.1f ms, terminal %.1f ms; wine against native on a terminal %.2fx "
                        "(<= 1.5 %s)",
                        wineFile * 1000, wineTerminal * 1000, wineTerminal / nativeTerminal,
                        Verdict(wineTerminal / nativeTerminal <= 1.5).c_str());
        }
        if (r->wineDevice > 0 && empty.wineDevice > 0) {
            const double wineDevice = r->wineDevice - empty.wineDevice;
            std::printf("; wine to the null device %.1f ms, %.2fx native on a terminal (<= 1.5 %s)",
                        wineDevice * 1000, wineDevice / nativeTerminal,
                        Verdict(wineDevice / nativeTerminal <= 1.5).c_str());
        }
        std::printf("\n");
    }
    std::printf("\nas an ordinary account (at most 8 MiB locked) beside the account's own rights:\n");
    for (const Result* r : {&inPlaceSmaller, &inPlace, &mixed, &midSized}) {
        if (r->ordinary <= 0) {
            continue;
        }
        std::string target;
        if (r == &inPlace) {
            target = ", <= 2.2 " + Verdict(r->ordinary / r->floor <= 2.2);
        } else if (r == &mixed) {
            target = ", <= 1.15 " + Verdict(r->ordinary / r->floor <= 1.15);
        }
        std::printf(
            "%-24s own rights %.1f ms (%.2fx the floor), ordinary %.1f ms (%.2fx%s), peak RSS %.1f MiB\n",
            r->name.c_str(), r->patcher * 1000, r->patcher / r->floor, r->ordinary * 1000,
            r->ordinary / r->floor, target.c_str(), r->ordinaryPeakMiB);
    }

    bool wineRun = false;
    std::vector<const Result*> wineCases = {&mixed, &smalls[1]};
    for (const Result& r : singles) {
        wineCases.push_back(&r);
    }
    for (const Result* r : wineCases) {
        if (r->wine <= 0) {
            continue;
        }
        wineRun = true;
        // Wine itself takes a while to start; the work is what follows.
        const double wineWork = r->wine - empty.wine;
        const double nativeWork = r->patcher - empty.patcher;
        std::printf("wine, %s: Windows build %.1f ms, native %.1f ms: %.2fx; net of an empty patch %.1f ms "
                    "against %.1f ms: %.2fx (<= 1.5 %s); peak RSS %.1f MiB\n",
                    r->name.c_str(), r->wine * 1000, r->patcher * 1000, r->wine / r->patcher, wineWork * 1000,
                    nativeWork * 1000, wineWork / nativeWork, Verdict(wineWork / nativeWork <= 1.5).c_str(),
                    r->winePeakMiB);
    }
    if (!wineRun) {
        std::printf("wine: not run (no --windows-patcher)\n");
    }
    if (options.keep.empty()) {
        fs::remove_all(root, error);
    }
    return 0;
}
