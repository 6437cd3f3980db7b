// plan, backup, restore and verify on the real patchtool executable, as the backup workflow's
// worked example uses them, and each verb's refusals with their exit status and message; the undo command
// that backup prints, run through the platform's shell.

#include "tests/tools/ArchiveFolder.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/backup/BackupFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>

namespace {

using namespace tooltest;

// Drives the command-line tool as a separate process against a freshly made archive folder and
// judges it by exit status, printed text, JSON and a byte comparison of the folder. Most tests
// follow one path: lay out patcher and archive, take a snapshot, run verbs or the patcher, then
// compare with the snapshot, leaving out the backup file that was added on the way. The undo test
// goes further and hands the printed command to a real shell with the tool's folder on PATH. The
// refusal tests share one table of cases, each run on a folder of its own that must come out
// unchanged.
struct Folder {
    e2e::CPatchDirectory patch;
    // Members are initialised in the order they are declared: this path is read from `patch`, and
    // `patcher` is built from this path, so the three must keep their order.
    fs::path directory = patch.Directory().Path();
    fs::path patcher = directory / testsupport::ExecutableFileName("patcher");

    explicit Folder(const Payloads& payloads) {
        patch.InstallPatcher(Container(payloads));
        WriteArchive(directory, 1207);
    }
};

// The archive has 1207 entries, numbered 0 to 1206, in 128-byte slots, so the three records take
// three different ways: 120 bytes fit into the slot of entry 0, 300 bytes do not fit and entry 2
// is moved, and number 1207 is the first past the entries, which means loose file 0. Tests below
// rely on there being three records with the loose one last.
const Payloads PATCH = {{0, Pattern(120, 1)}, {2, Pattern(300, 2)}, {1207, Pattern(5000, 3)}};

// Looks only at the folder itself, not below it. Without a backup the path comes back empty; with
// several the test is marked failed and the last one found is returned, since a fatal assertion
// cannot be used in a function that returns a value.
fs::path OnlyBackupIn(const fs::path& directory) {
    fs::path found;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".ptb") {
            EXPECT_TRUE(found.empty()) << "more than one backup";
            found = entry.path();
        }
    }
    return found;
}

// The steps build on each other: the snapshot comes before everything else, the backup must be
// made while the set is still unpatched, and the same folder is then patched and restored.
// Comparing with the first snapshot at the end therefore covers all the verbs together, not just
// restore.
TEST(SafetyVerbs, PlanBackupRunVerifyRestore) {
    Folder folder(PATCH);
    const auto before = e2e::Snapshot(folder.directory);

    ToolResult plan = RunToolProcess({"plan", Arg(folder.patcher), Arg(folder.directory), "--transcript"});
    EXPECT_EQ(plan.status, 0) << plan.err;
    // Serves twice: as the exact output of the plan, and further down as what the patcher itself
    // must print.
    const std::string printed =
        "Processing patch 0\nDone\nProcessing patch 2\nDone\nProcessing patch 1207\nDone\n"
        "Success!\n";
    EXPECT_EQ(plan.out, printed);
    plan = RunToolProcess({"plan", Arg(folder.patcher), Arg(folder.directory), "--json"});
    const Json planned = ParsedJson(plan.out);
    ASSERT_TRUE(planned.is_object()) << plan.out;
    EXPECT_EQ(planned.at("succeeds"), true) << plan.out;

    const ToolResult backup = RunToolProcess({"backup", Arg(folder.patcher), Arg(folder.directory)});
    ASSERT_EQ(backup.status, 0) << backup.err;
    const fs::path saved = OnlyBackupIn(folder.directory);
    EXPECT_TRUE(saved.filename().string().starts_with("patcher-backup-")) << saved;
    // Naming the backup just made with -o must fail even though the tool itself wrote that file.
    // With --json the refusal is told twice, as a message on standard error and as an error object
    // on standard output that names the file.
    const ToolResult again =
        RunToolProcess({"backup", Arg(folder.patcher), Arg(folder.directory), "-o", Arg(saved), "--json"});
    EXPECT_EQ(again.status, EXIT_FAILED);
    EXPECT_NE(again.err.find("already exists; a backup never replaces a file"), std::string::npos)
        << again.err;
    EXPECT_EQ(ParsedJson(again.out)["error"]["file"], Arg(saved)) << again.out;
    const ToolResult intoFolder =
        RunToolProcess({"backup", Arg(folder.patcher), Arg(folder.directory), "-o", Arg(folder.directory)});
    EXPECT_EQ(intoFolder.status, EXIT_FAILED);
    EXPECT_EQ(intoFolder.err,
              "patchtool: '" + Arg(folder.directory) + "' is a folder; -o names the backup file to write\n");
    const ToolResult listed = RunToolProcess({"list", Arg(saved)});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("patch backup, format version 3"), std::string::npos) << listed.out;

    // Status 1 is the answer that payloads are lacking. It is expected here before the run and
    // once more after the restore; only between the two does verify give 0.
    EXPECT_EQ(RunToolProcess({"verify", Arg(folder.patcher), Arg(folder.directory)}).status, 1);
    e2e::ExpectPrinted(folder.patch.Run(), printed);
    const ToolResult verified = RunToolProcess({"verify", Arg(folder.patcher), Arg(folder.directory)});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_TRUE(verified.out.starts_with("payloads of '" + Arg(folder.patcher) + "' in '" +
                                         Arg(folder.directory) + "'\n"))
        << verified.out;
    EXPECT_NE(verified.out.find("every payload of the patch is present"), std::string::npos);

    const ToolResult restored = RunToolProcess({"restore", Arg(saved), Arg(folder.directory)});
    EXPECT_EQ(restored.status, 0) << restored.err;
    auto after = e2e::Snapshot(folder.directory);
    // The backup was written into the folder it protects, so the later snapshot holds one file
    // more than the first. Erasing a key that is not there removes nothing, so the key has to be
    // spelled as the snapshot spells it, relative to the folder and with forward slashes, or the
    // comparison fails.
    after.erase(fs::relative(saved, folder.directory).generic_string());
    EXPECT_TRUE(after == before);
    EXPECT_EQ(RunToolProcess({"verify", Arg(folder.patcher), Arg(folder.directory)}).status, 1);
}

// Every verb that reports on an archive or a backup gives one JSON document with the same names for
// the same things: the folder, a record's target as list gives it, null for a reason that does
// not apply.
TEST(SafetyVerbs, JsonOfEveryVerbSpeaksAlike) {
    Folder folder(PATCH);
    const fs::path saved = folder.directory / "saved.ptb";
    const std::string folderName = Arg(folder.directory);
    // The third record's target.
    const Json looseTarget = {{"kind", "looseFile"},       {"text", "loose file res\\D00000.bin"},
                              {"index", nullptr},          {"resource", 0},
                              {"name", "res\\D00000.bin"}, {"path", Arg(fs::path("res") / "D00000.bin")}};
    // The verb's one JSON document, once its status is checked; not an object when it printed none.
    const auto run = [](const std::vector<std::string>& arguments, int status) {
        const ToolResult result = RunToolProcess(arguments);
        EXPECT_EQ(result.status, status) << result.err;
        // Both ends of the output are checked, so a stray line printed before or after the
        // document fails here even if the parser would get past it.
        EXPECT_TRUE(result.out.starts_with("{\n") && result.out.ends_with("}\n")) << result.out;
        const Json document = ParsedJson(result.out);
        // Only an expectation, because a lambda that returns a value cannot hold a fatal
        // assertion. Callers therefore assert is_object() themselves before they reach into the
        // document.
        EXPECT_TRUE(document.is_object()) << result.out;
        return document;
    };

    const Json list = run({"list", Arg(folder.patcher), "--json"}, 0);
    ASSERT_TRUE(list.is_object());
    EXPECT_EQ(list.at("kind"), "patch");
    // Asserted rather than expected, because the next line indexes the third record and needs it
    // to exist.
    ASSERT_EQ(list.at("records").size(), 3u);
    EXPECT_EQ(list.at("records")[2].at("target"), looseTarget);

    const Json describe = run({"describe", Arg(folder.directory), "--json"}, 0);
    ASSERT_TRUE(describe.is_object());
    EXPECT_EQ(describe.at("folder"), folderName);
    EXPECT_TRUE(describe.at("archiveRefusal").is_null());

    const Json plan = run({"plan", Arg(folder.patcher), Arg(folder.directory), "--json"}, 0);
    ASSERT_TRUE(plan.is_object());
    EXPECT_EQ(plan.at("folder"), folderName);
    EXPECT_TRUE(plan.at("archiveRefusal").is_null());
    EXPECT_EQ(plan.at("succeeds"), true);
    ASSERT_EQ(plan.at("records").size(), 3u);
    EXPECT_EQ(plan.at("records")[2].at("target"), looseTarget);

    const Json backup =
        run({"backup", Arg(folder.patcher), Arg(folder.directory), "-o", Arg(saved), "--json"}, 0);
    ASSERT_TRUE(backup.is_object());
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(backup.at("backup"), Arg(saved));
    EXPECT_EQ(backup.at("fileSize"), fs::file_size(saved));
    EXPECT_EQ(backup.at("looseFileCount"), 1);

    const Json listed = run({"list", Arg(saved), "--json"}, 0);
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed.at("kind"), "backup");
    EXPECT_EQ(listed.at("intact"), true);
    EXPECT_TRUE(listed.at("damage").is_null());

    // Status 1 here still comes with a complete document: all three records are listed and
    // allPresent carries the answer.
    const Json before = run({"verify", Arg(folder.patcher), Arg(folder.directory), "--json"}, 1);
    ASSERT_TRUE(before.is_object());
    EXPECT_EQ(before.at("folder"), folderName);
    ASSERT_EQ(before.at("records").size(), 3u);
    EXPECT_EQ(before.at("records")[2].at("target"), looseTarget);
    EXPECT_EQ(before.at("allPresent"), false);
    e2e::ExpectPrinted(
        folder.patch.Run(),
        "Processing patch 0\nDone\nProcessing patch 2\nDone\nProcessing patch 1207\nDone\nSuccess!\n");
    const Json after = run({"verify", Arg(folder.patcher), Arg(folder.directory), "--json"}, 0);
    ASSERT_TRUE(after.is_object());
    EXPECT_EQ(after.at("allPresent"), true);

    const Json restored = run({"restore", Arg(saved), Arg(folder.directory), "--json"}, 0);
    ASSERT_TRUE(restored.is_object());
    EXPECT_EQ(restored.at("folder"), folderName);
    EXPECT_EQ(restored.at("backup"), Arg(saved));
    EXPECT_EQ(restored.at("looseFileCount"), 1);

    const fs::path data = folder.directory / "DATA1.RKV";
    fs::remove(data);
    // One text is checked in two places: plan gives it whole as archiveRefusal, and backup sets it
    // in the middle of its own message, between the folder's name and the remark that nothing was
    // written.
    const std::string refusal = "cannot open '" + Arg(data) + "': " + archivefolder::OpenFailureText(data);
    const Json refused = run({"plan", Arg(folder.patcher), Arg(folder.directory), "--json"}, 1);
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(refused.at("archiveOpens"), false);
    EXPECT_EQ(refused.at("archiveRefusal"), refusal);
    const ToolResult backupRefused = RunToolProcess({"backup", Arg(folder.patcher), Arg(folder.directory)});
    EXPECT_EQ(backupRefused.err, "patchtool: '" + Arg(folder.directory) +
                                     "' cannot be backed up: " + refusal + "; no backup was written\n");
}

// Puts patchtool's folder first on the search path of the programs this process starts, until the
// object goes.
class CToolOnPath {
public:
    CToolOnPath() {
#ifdef _WIN32
        // The runtime passes the change on to the process's environment, which a started program inherits.
        const wchar_t* value = _wgetenv(L"PATH");
        old = value != nullptr ? value : L"";
        // The tool's folder goes in front of the old value, so a program of the same name
        // elsewhere on the path is not found first.
        _wputenv_s(L"PATH", (PatchtoolPath().parent_path().wstring() + L";" + old).c_str());
#else
        const char* value = std::getenv("PATH");
        // Copied before setenv runs, because changing the environment may invalidate the pointer
        // that getenv gave.
        old = value != nullptr ? value : "";
        setenv("PATH", (PatchtoolPath().parent_path().string() + ":" + old).c_str(), 1);
#endif
    }
    ~CToolOnPath() {
#ifdef _WIN32
        _wputenv_s(L"PATH", old.c_str());
#else
        setenv("PATH", old.c_str(), 1);
#endif
    }
    // A copy would put the old PATH back at its own end, while the first object is still meant to
    // be in force.
    CToolOnPath(const CToolOnPath&) = delete;
    CToolOnPath& operator=(const CToolOnPath&) = delete;

private:
#ifdef _WIN32
    // Wide, as the value was read, so that a PATH with characters outside the code page is put
    // back unchanged.
    std::wstring old;
#else
    std::string old;
#endif
};

// Runs `command` as a user who pastes it into the platform's shell: cmd.exe on Windows, sh else.
testsupport::ProcessResult RunInShell(const std::string& command, const fs::path& directory) {
#ifdef _WIN32
    // The command goes through a script file rather than an argument, so no second layer of
    // quoting comes between the printed text and the shell that has to read it.
    testsupport::WriteFileBytes(directory / "undo.cmd", Bytes(command.begin(), command.end()));
    // ComSpec names the command interpreter; the fixed path serves only where the variable is not
    // set.
    const char* shell = std::getenv("ComSpec");
    return testsupport::RunProcess(shell != nullptr ? shell : "C:\\windows\\system32\\cmd.exe",
                                   {"/c", "undo.cmd"}, directory);
#else
    testsupport::WriteFileBytes(directory / "undo.sh", Bytes(command.begin(), command.end()));
    // The script is given by its bare name, so the shell must be started in the folder the script
    // was written to.
    return testsupport::RunProcess("/bin/sh", {"undo.sh"}, directory);
#endif
}

#ifdef _WIN32
constexpr char QUOTE = '"';
#else
// In sh single quotes keep every character between them literal, while double quotes would still
// let $ and backquotes expand.
constexpr char QUOTE = '\'';
#endif

struct UndoCase {
    const char* name;
    const char* folder; // the archive's folder, inside a scratch folder of a plain name
    bool quoted;        // the shell needs the folder quoted
};

// GoogleTest finds this function by the type of its argument and shows a failing case by name
// instead of dumping the bytes of the struct.
void PrintTo(const UndoCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The test really creates these folders, so each name must be valid on its platform: the one with
// * and ? could not exist on Windows. The cases with `quoted` false matter as much as the others,
// since they catch quotes put where the shell needs none.
const std::vector<UndoCase> UNDO_FOLDERS = {
    {"PlainName", "game", false},
    {"Space", "my game", true},
#ifdef _WIN32
    // Each of these would end the word or the command in cmd.exe; a single quote means nothing there.
    {"CommandSeparators", "a&b (v1);x=y^z,w", true},
    {"SingleQuote", "it's", false},
#else
    {"SingleQuote", "it's", true},
    {"ShellExpansions", "$HOME `id` *?[x] ~{a,b}!#", true},
#endif
};

class UndoCommand : public ::testing::TestWithParam<UndoCase> {};

// The default name never collides: with the names of the next seconds taken, a backup takes the
// first numbered one, and the earlier backups stay as they were.
TEST(BackupName, HoldsThePatchsNameAndTakesANumberWhenTaken) {
    Folder folder(PATCH);
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const std::wstring patchName = folder.patcher.filename().wstring();
    // The tool reads the clock for itself a little later than this test does. Taking the names of
    // 30 seconds, from now to now + 29, makes it meet a taken name even when it starts slowly.
    for (std::uint64_t second = now; second < now + 30; ++second) {
        testsupport::WriteFileBytes(folder.directory / DefaultBackupName(patchName, second), {'x'});
    }
    const ToolResult backup = RunTool({"backup", Arg(folder.patcher), Arg(folder.directory)});
    ASSERT_EQ(backup.status, 0) << backup.err;
    std::vector<std::string> made;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.directory)) {
        // The placeholders are one byte long, so anything longer is a real backup. Had the tool
        // written over a placeholder, that file would turn up here under a name without the number
        // and fail the check of its ending.
        if (entry.path().extension() == ".ptb" && fs::file_size(entry.path()) > 1) {
            made.push_back(Arg(entry.path().filename()));
        }
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].starts_with("patcher-backup-") && made[0].ends_with("-1.ptb")) << made[0];
    EXPECT_NE(backup.out.find(made[0]), std::string::npos) << backup.out;
}

TEST_P(UndoCommand, RestoresWhenRunThroughTheShell) {
    const UndoCase& scenario = GetParam();
    testsupport::CScratchDirectory scratch;
    const fs::path directory = scratch / scenario.folder;
    fs::create_directory(directory);
    WriteArchive(directory, 1207);
    const fs::path patcher = directory / testsupport::ExecutableFileName("patcher");
    testsupport::CopyFile(PatcherPath(), patcher);
    // The container is made to fit the length of the executable it follows, so the size is taken
    // after the copy and before anything is appended.
    testsupport::AppendFileBytes(patcher, Container(PATCH)(fs::file_size(patcher)));
    const auto before = e2e::Snapshot(directory);

    // Named from the scratch folder, pasted in another: the command holds absolute paths.
    const ToolResult backup = RunToolProcess(
        {"backup", Arg(fs::path(scenario.folder) / patcher.filename()), scenario.folder}, scratch.Path());
    ASSERT_EQ(backup.status, 0) << backup.err;
    const std::string lead = "to undo the patch: ";
    const std::size_t at = backup.out.find(lead);
    ASSERT_NE(at, std::string::npos) << backup.out;
    // Cuts out what stands between the lead and the end of its line. The lead is 19 characters
    // long: found at 10 with the line end at 80, it leaves 80 - 10 - 19 = 51 characters, starting
    // at 29.
    const std::string command =
        backup.out.substr(at + lead.size(), backup.out.find('\n', at) - at - lead.size());
    // The command names paths below the scratch folder. A space or quote in that folder's own name
    // would bring quotes into every command, and the check of `quoted` below would say nothing
    // about the case's folder.
    ASSERT_EQ(Arg(scratch.Path()).find_first_of(" '\"&()"), std::string::npos)
        << "the scratch folder's own name must need no quotes";
    EXPECT_EQ(command.find(QUOTE) != std::string::npos, scenario.quoted) << command;

    const testsupport::ProcessResult run = testsupport::RunProcess(patcher, directory, "\n");
    ASSERT_TRUE(run.started);
    EXPECT_NE(run.standardOutput.find("Success!"), std::string::npos) << run.standardOutput;
    // Shows that the run did change the set; otherwise the comparison at the end would hold even
    // if the undo command did nothing.
    EXPECT_FALSE(e2e::Snapshot(directory) == before);

    const fs::path saved = OnlyBackupIn(directory);
    // Has to exist before the shell is started, since a process gets its environment at its start,
    // and lasts to the end of the test.
    const CToolOnPath onPath;
    // Lies beside the archive's folder, not in it, so the script written there does not show up in
    // the snapshot that is compared at the end.
    const fs::path elsewhere = scratch / "elsewhere";
    fs::create_directory(elsewhere);
    // The line end was cut off with the rest of the output, so it is added again to make the
    // script a complete line.
    const testsupport::ProcessResult undo = RunInShell(command + "\n", elsewhere);
    ASSERT_TRUE(undo.started);
    EXPECT_EQ(undo.exitCode, 0) << command << "\n" << undo.standardOutput << undo.standardError;
    EXPECT_NE(undo.standardOutput.find("restored "), std::string::npos) << undo.standardOutput;
    auto after = e2e::Snapshot(directory);
    after.erase(fs::relative(saved, directory).generic_string());
    EXPECT_TRUE(after == before);
}

// The case's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must not occur twice in the table.
INSTANTIATE_TEST_SUITE_P(Backup, UndoCommand, ::testing::ValuesIn(UNDO_FOLDERS),
                         [](const ::testing::TestParamInfo<UndoCase>& param) { return param.param.name; });

struct FailureCase {
    const char* name;
    // A function rather than a ready list, because the paths are known only once the test has made
    // its folder, long after this table is built.
    std::function<std::vector<std::string>(const Folder&)> arguments;
    int status;
    std::string err; // a part of standard error; empty when nothing may be printed there
    // Brings the folder into the state the case needs. It runs before the snapshot, so what it
    // removes does not count as a change made by the command.
    std::function<void(const Folder&)> prepare = nullptr;
    std::string out = {}; // a part of standard output
};

void PrintTo(const FailureCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The statuses fall into three groups: EXIT_USAGE where the arguments are too few or of the wrong
// kind, EXIT_FAILED where the verb could not do its work, and EXIT_NO where it did its work and
// the answer is no. In that last case standard error stays empty and the reason stands on standard
// output.
const std::vector<FailureCase> FAILURES = {
    {"PlanOfAMissingPatch",
     [](const Folder& f) {
         return std::vector<std::string>{"plan", Arg(f.directory / "nothing"), Arg(f.directory)};
     },
     EXIT_FAILED, "cannot read"},
    {"PlanInAFile",
     [](const Folder& f) {
         return std::vector<std::string>{"plan", Arg(f.patcher), Arg(f.patcher)};
     },
     EXIT_USAGE, "is a file; expected PATCH DIR (the patch first)"},
    {"PlanOfARunThatFails",
     [](const Folder& f) {
         // With loose file 0 gone, the record for 1207 has no target, while the other two records
         // do not depend on that file. The plan can still be made, so this is an answer and not an
         // error.
         return std::vector<std::string>{"plan", Arg(f.patcher), Arg(f.directory)};
     },
     EXIT_NO, "", [](const Folder& f) { fs::remove(LoosePath(f.directory, 0)); },
     "fails: the loose file is missing\n"},
    {"PlanWithoutFolder",
     [](const Folder& f) {
         return std::vector<std::string>{"plan", Arg(f.patcher)};
     },
     EXIT_USAGE, "missing arguments"},
    {"BackupOfARefusedArchive",
     [](const Folder& f) {
         // The expected text stops at the opening quote, which leaves the folder's path and the
         // system's own wording of the failure out of the comparison.
         return std::vector<std::string>{"backup", Arg(f.patcher), Arg(f.directory)};
     },
     EXIT_FAILED, "cannot be backed up: cannot open '",
     [](const Folder& f) { fs::remove(f.directory / "DATA1.RKV"); }},
    {"VerifyOfAFileWithoutPatch",
     [](const Folder& f) {
         // The index file stands in for a patch here: it exists and can be read but carries no
         // patch data, which sets this case apart from the missing patch above.
         return std::vector<std::string>{"verify", Arg(f.directory / "DATA0.RKV"), Arg(f.directory)};
     },
     EXIT_FAILED, "DATA0.RKV' carries no patch data (the patcher would say \"Can't find patch data\")\n"},
    {"BackupOfAFileWithoutPatch",
     [](const Folder& f) {
         return std::vector<std::string>{"backup", Arg(f.directory / "DATA0.RKV"), Arg(f.directory)};
     },
     EXIT_FAILED,
     "DATA0.RKV' carries no patch data (the patcher would say \"Can't find patch data\"), so a run changes "
     "nothing; no backup was written\n"},
    {"RestoreOfAPatch",
     [](const Folder& f) {
         return std::vector<std::string>{"restore", Arg(f.patcher), Arg(f.directory)};
     },
     EXIT_USAGE, "is a patch, not a backup; expected FILE DIR"},
    {"VerifyOfAnArchiveWithoutIndex",
     [](const Folder& f) {
         return std::vector<std::string>{"verify", Arg(f.patcher), Arg(f.directory)};
     },
     EXIT_FAILED, "DATA0.RKV': ", [](const Folder& f) { fs::remove(f.directory / "DATA0.RKV"); }},
};

class SafetyVerbRefuses : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SafetyVerbRefuses, WithStatusAndMessage) {
    const FailureCase& scenario = GetParam();
    Folder folder(PATCH);
    if (scenario.prepare) {
        scenario.prepare(folder);
    }
    const auto before = e2e::Snapshot(folder.directory);
    const ToolResult result = RunToolProcess(scenario.arguments(folder));
    EXPECT_EQ(result.status, scenario.status) << result.out << result.err;
    // An empty `err` is a strict demand for silence. It needs a branch of its own, because
    // searching for an empty string succeeds in any text.
    if (scenario.err.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(scenario.err), std::string::npos) << result.err;
    }
    // Here that same property is put to use: a case that leaves `out` empty accepts whatever was
    // printed on standard output.
    EXPECT_NE(result.out.find(scenario.out), std::string::npos) << result.out;
    EXPECT_TRUE(e2e::Snapshot(folder.directory) == before) << "a refused command changed a file";
}

INSTANTIATE_TEST_SUITE_P(Verbs, SafetyVerbRefuses, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

} // namespace
