// patchtool build: the patcher with payload files appended as a container.

#include "archive/ArchiveEntry.h"
#include "archive/EntryNumbering.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/AtomicOutputFile.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/outputs/PatchWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/WrittenPatchReport.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Builds a patch by gathering payloads from the command line and an optional list, judging them,
// and having WritePatch append them to a patcher. Operands and list lines become Items in one
// vector; KeepLatest thins it to one Item per entry, JudgePayloads fills in the sizes, and
// CFilePayloads then hands the files to the writer one at a time. The order matters: the output
// target and the payload sizes are settled before any payload is read. The verb is declared here
// ahead of its definition because RunBuild names it in usage errors, while the definition in turn
// needs RunBuild.
extern const Verb BUILD_VERB;

namespace {

// A list of payloads is read whole; no sensible one comes near this.
constexpr std::uint64_t LIST_SIZE_LIMIT = 16 << 20;
// The highest entry number that some archive accepts: the last loose file.
constexpr std::uint32_t HIGHEST_ENTRY = ARCHIVE_SHORT_ENTRY_COUNT + LOOSE_RESOURCE_COUNT - 1;

// One payload as the user gave it.
struct Item {
    // Unique among the items only after KeepLatest; until then two items may share a number.
    std::uint32_t entry = 0;
    // An operand's path stays as typed, while a list line's path has already been joined to the
    // list's folder.
    std::wstring path;
    std::string origin; // where it was given: "'3=title.bin'" or "'list.txt' line 4"
    // Stays 0 until JudgePayloads sets it, so nothing may rely on it earlier.
    std::uint64_t size = 0;
};

// Accepts plain decimal digits only: a sign, a blank or an empty text gives none. The range
// checked is that of 32 bits, not of the archive, so 3000 passes here and is turned down later by
// JudgePayloads.
std::optional<std::uint32_t> ParseEntry(std::wstring_view text) {
    // UINT32_MAX, 4294967295, has ten digits. Ten digits reach at most 9999999999, which a 64-bit
    // value holds, so the loop cannot overflow. Leading zeros count too: eleven characters are
    // refused even when the number is small.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    // The carriage return goes only from the end, where a list with CRLF line ends leaves it once
    // the text is split at the line feed.
    while (!text.empty() && (IsBlank(text.back()) || text.back() == L'\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// An entry number the patcher refuses whichever layout the archive has.
bool RefusedByEveryArchive(std::uint32_t entry) {
    // Both layouts have to refuse the number, because the archive that the patch will meet is not
    // known at build time. A number that just one layout accepts is let through.
    return ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, entry).kind == EntryTargetKind::Refused &&
           ResolveEntryNumber(ARCHIVE_LONG_ENTRY_COUNT, entry).kind == EntryTargetKind::Refused;
}

// "ENTRY FILE" lines; '#' starts a comment line; paths are relative to the list's folder.
bool ReadList(CFileSystem& fileSystem, const std::wstring& listPath, std::vector<Item>& items,
              std::string& error) {
    // Appends to the items already there and returns false with the error set at the first bad
    // line; items from earlier lines stay in the vector, so the caller must give up on false.
    Expected<InputFile> opened = OpenInputFile(fileSystem, listPath);
    if (!opened) {
        error = "the list: " + opened.Error().Text();
        return false;
    }
    InputFile& list = *opened;
    // Judged before the buffer is allocated. The limit of 16 MiB also keeps the cast of the size
    // to 32 bits below from losing anything.
    if (list.size > LIST_SIZE_LIMIT) {
        error = "the list " + QuotedName(listPath) + " is " + GroupedNumber(list.size) +
                " bytes, too long for a list";
        return false;
    }
    std::string bytes(static_cast<std::size_t>(list.size), '\0');
    if (const Status read = ReadExactly(list, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        !read) {
        error = read.Error().Text();
        return false;
    }
    // Left in place, the mark would stand in front of the first line's entry number, and
    // ParseEntry would refuse that line.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.erase(0, 3); // the mark some editors put first
    }
    const auto text = FromUtf8(bytes);
    if (!text) {
        error = "the list " + QuotedName(listPath) + " is not UTF-8 text";
        return false;
    }

    std::size_t lineNumber = 0;
    // The comparison includes the text's size so that a last line without a line feed is still
    // read. A text that ends in a line feed gives one more, empty line, which is skipped. The line
    // number advances in the loop header, so blank and comment lines are counted as well and the
    // number matches what an editor shows.
    for (std::size_t lineStart = 0; lineStart <= text->size(); ++lineNumber) {
        std::size_t lineEnd = text->find(L'\n', lineStart);
        if (lineEnd == std::wstring::npos) {
            lineEnd = text->size();
        }
        const std::wstring_view line = Trim(std::wstring_view(*text).substr(lineStart, lineEnd - lineStart));
        // Has to move on before the skip below, or a blank or comment line would be read again
        // without end.
        lineStart = lineEnd + 1;
        if (line.empty() || line.front() == L'#') {
            continue;
        }
        const std::string origin = QuotedName(listPath) + " line " + std::to_string(lineNumber + 1);
        // The number ends at the first blank and all the rest is the name, so names may hold
        // spaces: "3 my file.bin" gives entry 3 and "my file.bin". A line of just "3" leaves an
        // empty name and is an error.
        std::size_t blank = 0;
        while (blank < line.size() && !IsBlank(line[blank])) {
            ++blank;
        }
        const auto entry = ParseEntry(line.substr(0, blank));
        const std::wstring_view name = Trim(line.substr(blank));
        if (!entry || name.empty()) {
            error = origin + ": expected 'ENTRY FILE' with ENTRY a number from 0 to " +
                    std::to_string(HIGHEST_ENTRY) + ", got " + QuotedName(line);
            return false;
        }
        if (!IsUsablePath(std::wstring(name))) {
            error = origin + ": the name cannot be used on this system";
            return false;
        }
        // The size is left at 0 here. The name is copied out of the line, which is only a view
        // into the decoded text.
        items.push_back(Item{*entry, JoinNativePath(NativeParentPath(listPath), std::wstring(name)), origin});
    }
    return true;
}

// Each payload file from its start, opened when its turn comes.
class CFilePayloads : public CPayloadSource {
public:
    // Keeps references to both arguments, so the items must outlive this object and must not be
    // reordered while it is in use.
    explicit CFilePayloads(CFileSystem& files, const std::vector<Item>& payloadItems)
        : fileSystem(files), items(payloadItems) {}

    bool Start(std::size_t index, std::string& error) override {
        // The previous payload's file is given up before the next is opened, so a failed open
        // leaves no earlier file behind for Read to go on with.
        current = InputFile{};
        Expected<InputFile> opened = OpenInputFile(fileSystem, items[index].path);
        if (!opened) {
            error = opened.Error().Text();
            return false;
        }
        current = std::move(*opened);
        return true;
    }
    // Reads from the file that the last successful Start opened, so Start has to come first for
    // each payload.
    bool Read(void* buffer, std::uint32_t size, std::string& error) override {
        const Status read = ReadExactly(current, buffer, size);
        if (!read) {
            error = read.Error().Text();
        }
        return static_cast<bool>(read);
    }

private:
    CFileSystem& fileSystem;
    const std::vector<Item>& items;
    InputFile current;
};

// The payloads given on the command line as ENTRY=FILE; the usage error when one is not.
std::optional<std::string> ReadOperands(const Invocation& invocation, std::vector<Item>& items) {
    for (const std::wstring& operand : invocation.operands) {
        // Split at the first '=', so a path may contain more of them: "3=a=b.bin" is entry 3 with
        // the path "a=b.bin". Without any '=' there is no entry, and the operand is refused.
        const std::size_t equals = operand.find(L'=');
        const auto entry =
            equals == std::wstring::npos ? std::nullopt : ParseEntry(operand.substr(0, equals));
        const std::wstring path = entry ? operand.substr(equals + 1) : std::wstring();
        if (!entry || path.empty() || !IsUsablePath(path)) {
            return "expected ENTRY=FILE with ENTRY a number from 0 to " + std::to_string(HIGHEST_ENTRY) +
                   ", got " + QuotedName(operand);
        }
        items.push_back(Item{*entry, path, QuotedName(operand)});
    }
    return std::nullopt;
}

// A repeated entry: the later payload wins, and the earlier record is not written at all.
std::vector<Item> KeepLatest(ToolContext& context, std::vector<Item>& items) {
    // Maps each entry number to the index of the latest item that gives it. With entries 3, 5, 3
    // the third item finds index 0 under entry 3, marks it replaced and puts 2 in its place; the
    // items kept are 5 and then the second 3.
    std::map<std::uint32_t, std::size_t> latest;
    std::vector<bool> replaced(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto [found, isNew] = latest.emplace(items[i].entry, i);
        if (!isNew) {
            // Worded before the index is updated, as it needs the earlier item's origin. An entry
            // given three times warns twice, each time naming the two nearest givers.
            Warn(context, "entry " + std::to_string(items[i].entry) + " is given twice, by " +
                              items[found->second].origin + " and by " + items[i].origin +
                              "; the later one is used");
            replaced[found->second] = true;
            found->second = i;
        }
    }
    std::vector<Item> kept;
    // A second pass keeps the survivors in the order given. They are moved out, so the caller's
    // vector is not to be used afterwards.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!replaced[i]) {
            kept.push_back(std::move(items[i]));
        }
    }
    return kept;
}

// Every payload is judged by its size before any byte of it is read; gives the refusal, or none,
// and sets each item's size and their sum.
std::optional<std::string> JudgePayloads(CFileSystem& fileSystem, std::vector<Item>& kept,
                                         std::uint64_t& payloadBytes) {
    for (Item& item : kept) {
        const std::string entryText = "entry " + std::to_string(item.entry);
        // Comes before the file is looked at, so a wrong number is reported even when its file is
        // missing too.
        if (RefusedByEveryArchive(item.entry)) {
            return item.origin + ": " + entryText + " is refused by every archive; entries run from 0 to " +
                   std::to_string(HIGHEST_ENTRY);
        }
        const Expected<std::uint64_t> size = StatInputFile(fileSystem, item.path);
        if (!size) {
            return item.origin + ": " + size.Error().Text();
        }
        item.size = *size;
        if (item.size == 0) {
            return item.origin + ": the payload " + QuotedName(item.path) +
                   " is empty, and an empty payload replaces nothing";
        }
        // A payload's size is handed on in 32 bits. This check must stay ahead of the casts below
        // and in RunBuild: 4294967296 would turn into 0.
        if (item.size > UINT32_MAX) {
            return item.origin + ": the payload " + QuotedName(item.path) + " is " +
                   GroupedNumber(item.size) + " bytes; a payload holds at most " + GroupedNumber(UINT32_MAX) +
                   " bytes";
        }
        LooseFileHeader header;
        // Asked of the short layout, in which the loose files begin right after entry 1206. The
        // header is built only to learn whether the size fits; its contents are dropped.
        if (ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, item.entry).kind == EntryTargetKind::LooseFile &&
            !BuildLooseFileHeader(static_cast<std::uint32_t>(item.size), header)) {
            return item.origin + ": the payload " + QuotedName(item.path) + " is " +
                   GroupedNumber(item.size) + " bytes, more than a loose file holds (" +
                   std::to_string(LOOSE_CHUNK_LIMIT) + " chunks of " + GroupedNumber(LOOSE_CHUNK_SIZE) +
                   " bytes)";
        }
        // Adds to what the caller passed in, so that has to start at 0.
        payloadBytes += item.size;
    }
    return std::nullopt;
}

int RunBuild(const Invocation& invocation, ToolContext& context) {
    const std::wstring* outputArgument = invocation.Value("output");
    if (outputArgument == nullptr) {
        return UsageError(context, &BUILD_VERB, "missing the output file: -o OUT");
    }
    std::vector<Item> items;
    // Operands are read before the list, which makes list lines the later ones: with 3=a.bin as an
    // operand and "3 b.bin" in the list, KeepLatest picks b.bin.
    if (const std::optional<std::string> wrong = ReadOperands(invocation, items)) {
        return UsageError(context, &BUILD_VERB, *wrong);
    }
    const std::wstring output = *outputArgument;
    const std::wstring* patcherArgument = invocation.Value("patcher");
    // Whether the patcher was named or defaulted is passed on to WritePatch as well, by way of the
    // pointer.
    const std::wstring patcherPath = patcherArgument ? *patcherArgument : DefaultPatcher(context);
    if (!IsUsablePath(output) || !IsUsablePath(patcherPath)) {
        return Fail(context, "a name on the command line cannot be used on this system");
    }
    PatchOptions options;
    if (const std::optional<std::string> wrong = ReadPatchOptions(invocation, context, output, options)) {
        return UsageError(context, &BUILD_VERB, *wrong);
    }
    std::string error;
    std::optional<std::wstring> listPath;
    if (const std::wstring* listArgument = invocation.Value("list")) {
        if (!IsUsablePath(*listArgument)) {
            return Fail(context, "the list's name cannot be used on this system");
        }
        listPath = *listArgument;
        if (!ReadList(context.fileSystem, *listPath, items, error)) {
            return Fail(context, error);
        }
    }
    if (items.empty()) {
        return UsageError(context, &BUILD_VERB, "missing a payload: ENTRY=FILE or --list FILE");
    }
    // From here on only the kept items count: a replaced payload is neither sized nor opened.
    std::vector<Item> kept = KeepLatest(context, items);

    OutputRules rules;
    rules.force = invocation.Has("force");
    // The files the patch is made from are listed as inputs, so that the output can be checked
    // against them. The same rules go to CheckOutputTarget now and to WritePatch later.
    rules.inputs.push_back(patcherPath);
    if (listPath) {
        rules.inputs.push_back(*listPath);
    }
    for (const Item& item : kept) {
        rules.inputs.push_back(item.path);
    }
    if (const Status allowed = CheckOutputTarget(context, output, rules); !allowed) {
        return Fail(context, allowed.Error().Text());
    }
    std::uint64_t payloadBytes = 0;
    if (const std::optional<std::string> refused = JudgePayloads(context.fileSystem, kept, payloadBytes)) {
        return Fail(context, *refused);
    }

    std::vector<PatchPayload> payloads;
    for (const Item& item : kept) {
        // The cast loses nothing, since JudgePayloads has refused larger sizes. The records follow
        // the order of the kept items, which is also the order CFilePayloads indexes, so an index
        // means the same payload in both.
        payloads.push_back(PatchPayload{item.entry, static_cast<std::uint32_t>(item.size), item.origin});
    }
    CFilePayloads source(context.fileSystem, kept);
    std::uint64_t patchSize = 0;
    if (!WritePatch(context, output, rules, patcherPath, patcherArgument != nullptr, payloads, source,
                    "build", options, error, &patchSize)) {
        return Fail(context, error);
    }
    // The records can be moved away now because WritePatch has returned and the payload source
    // refers to the kept items, not to them.
    ReportWrittenPatch(context, invocation,
                       {output, std::move(payloads), payloadBytes, patchSize, options.checksums});
    return EXIT_OK;
}

// RunBuild looks up "output", "patcher", "list" and "force" by these very strings, so a rename
// here has to be made there too.
constexpr OptionSpec OPTIONS[] = {
    {"output", 'o', "OUT", "the patch to write"},
    {"patcher", 0, "EXE", "the patcher to start from (default: the one beside patchtool)"},
    {"list", 0, "FILE", "more payloads, one 'ENTRY FILE' line each"},
    {"force", 'f', "", "replace OUT if it exists"},
    {"no-checksums", 0, "", "write a plain container, without the checksum block"},
    {"name", 0, "TEXT", "the patch's name, shown by Windows (a Windows patch only)"},
    {"version", 0, "X.Y.Z", "the patch's version, shown by Windows (a Windows patch only)"},
};

} // namespace

// No operand is required, as a list alone can supply the payloads; RunBuild itself refuses when
// neither gives one. The numbers in the help are plain text and do not follow the constants, so a
// change of a limit has to be repeated here.
extern const Verb BUILD_VERB = {
    "build",
    "make a patch from payload files",
    "-o OUT [--patcher EXE] [--list FILE] [--force] [--no-checksums] [ENTRY=FILE ...]",
    "Writes OUT: a copy of the patcher with the payloads appended, applied in the order given (the\n"
    "arguments first, then the lines of the list). ENTRY 0 to 1206 replaces that archive entry;\n"
    "1207 to 2714 overwrite the loose files res\\D00000.bin to res\\D01507.bin. A list holds one\n"
    "'ENTRY FILE' per line, '#' starts a comment line, and names are relative to the list's folder.\n"
    "An entry given twice keeps the later payload. OUT must end in .exe for a Windows patcher.\n"
    "The patch carries a checksum of every payload and of its table, which the patcher checks\n"
    "before it writes anything (see 'patchtool check'); --no-checksums leaves them out.\n\n"
    "--patcher defaults to the patcher beside patchtool (patcher.exe beside patchtool.exe). It must be\n"
    "a PE for an OUT ending in .exe and the native kind otherwise, carry the patcher's marker (which\n"
    "patchtool itself, a system program or an installer lacks) and carry no patch already. Every limit\n"
    "is judged from the files' sizes before any is read, and refused naming the item: an entry number\n"
    "above 2714, an empty payload, a loose file's payload over 507 chunks of 256 KiB, a patch reaching\n"
    "past 4 GiB (its positions are 32-bit), a file that is missing, unreadable or not a regular file. An\n"
    "entry given twice is a warning naming both places. The payloads are copied through a buffer of\n"
    "1 MiB; the patch ends on an 8-byte boundary, so a signature can follow it directly. The last line\n"
    "gives the payloads' bytes and the patch file's size.\n\n"
    "--name TEXT and --version X.Y.Z name a Windows patch in its version information, which the\n"
    "file's properties and the prompt before a downloaded program show (see 'patchtool list').\n\n"
    "Example: patchtool build -o patch.exe --patcher patcher.exe 3=a.bin 1207=b.bin\n",
    OPTIONS,
    0,
    SIZE_MAX,
    RunBuild,
};
