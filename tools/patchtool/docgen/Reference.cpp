/*
 * Holds the reference's general prose as plain text constants and hands it out as titled sections
 * of help blocks. A caller asks for the sections of one place, before or after the verbs, and each
 * constant is parsed into blocks on that call. The man page and the Markdown reference both draw
 * on the result, so the prose carries no markup of either: each renderer does its own escaping and
 * filling. The constants describe behaviour implemented elsewhere and nothing here checks them
 * against it, so a change in behaviour needs its sentence changed by hand.
 */
#include "tools/patchtool/docgen/Reference.h"

#include <string_view>

namespace {

// Each source line needs its own "\n": the compiler joins the literals directly, and without it
// the last word of one line would run into the first of the next. Blank lines part the paragraphs,
// and sample sessions are set in by four spaces. Some sentences repeat values from Verb.h and must
// change with them: exit status 2 is EXIT_USAGE, the one second before a progress line is the
// default of ToolContext::progressDelay, and "the patch first" uses an operand's noun. The modes
// follow from the umask: under 022, 0777 gives 0755 and 0666 gives 0644.
constexpr std::string_view CONVENTIONS =
    "patchtool --help lists the verbs; patchtool help VERB and patchtool VERB --help print a verb's\n"
    "help on standard output, for every verb, help included; patchtool --version prints the version.\n"
    "\n"
    "Mistakes on the command line are usage errors (exit status 2) that say what was meant. A mistyped\n"
    "verb or option gets a suggestion (patchtool: no verb 'buld'; did you mean 'build'?). Operands are\n"
    "judged by their kind before any work, from the file system and a few bytes of a file: a folder\n"
    "where a patch or backup is expected, a file where a folder is, a backup where a patch is and a\n"
    "patch where a backup is give the expected order and the verb's synopsis:\n"
    "\n"
    "    $ patchtool plan v1 out/patch\n"
    "    patchtool plan: 'v1' is a folder; expected PATCH DIR (the patch first)\n"
    "    Usage: patchtool plan PATCH DIR [--transcript]\n"
    "    Try 'patchtool plan --help'.\n"
    "\n"
    "An operand that names nothing is not a usage error: the verb reports it with the system's reason.\n"
    "\n"
    "--quiet (-q) on every verb prints nothing but errors: no results on standard output (a JSON\n"
    "document asked for with --json still comes), and on standard error no warnings, notes or\n"
    "progress line. The exit status is the same as without it.\n"
    "\n"
    "Messages: a usage error of a verb starts 'patchtool VERB:' and is followed by the verb's synopsis\n"
    "and a hint at its --help; a usage error before any verb is known (no verb, an option of\n"
    "patchtool's own that does not exist) starts 'patchtool:' with a hint at patchtool --help; every\n"
    "other error and warning starts 'patchtool:'. An error names the file and gives the system's\n"
    "reason.\n"
    "\n"
    "Numbers in text: sizes, offsets and every count of bytes have thousands separators and a unit\n"
    "(71,547 bytes; 1,014 of 1,024 MiB), and so have counts of things (10,000 records); numbers that\n"
    "name something (entry and resource numbers, record positions, format versions, the layouts 1207\n"
    "and 1366) are plain, since they are typed back into commands.\n"
    "\n"
    "Outputs are written beside their target under a temporary name and renamed into place only when\n"
    "complete: a failed or refused run leaves no output. An existing output is replaced only with\n"
    "--force; an input, the running patchtool, DATA0.RKV, DATA1.RKV or a file in the res folder\n"
    "beside them is never an output, nor is anything but a regular file: a directory, a device, a\n"
    "named pipe or a symbolic link to one is refused even with --force (a link to a regular file, or\n"
    "one that leads nowhere, is replaced as a name, never written through).\n"
    "\n"
    "Outputs are safe in folders that others can write to. The temporary,\n"
    ".NAME.patchtool-PID-RANDOM.tmp beside the output NAME, is created only where no name is (a\n"
    "planted file or symbolic link, even one that leads nowhere, never receives it) under a name that\n"
    "cannot be guessed, and the rename into place never replaces a file that appeared while the\n"
    "output was written (unless --force). Ctrl-C or a request to end the program removes the\n"
    "temporary before patchtool ends; a run killed outright leaves it, and the next run for the same\n"
    "output removes it once the process named in it is gone, saying so in one line on standard error\n"
    "(patchtool: removed '.out.patchtool-4242-....tmp', left by an earlier run (process 4242) that\n"
    "ended before it finished); one whose process still runs is left alone.\n"
    "\n"
    "On a file system with neither hard links nor a rename that refuses a taken name (exFAT and FAT\n"
    "on Linux), the output's name is first claimed by a file created only where no name is, holding\n"
    "one line (name claimed by process 4242 for a file moved here), and the finished temporary is\n"
    "renamed over that claim. A run killed between the two leaves the claim at the output's name; the\n"
    "next run for that output removes it once process 4242 is gone, saying so (patchtool: removed\n"
    "'out', the name's claim left by an earlier run (process 4242) that ended before it finished).\n"
    "\n"
    "Outputs take the modes that the umask leaves: a patch is created as a program (0777 less the\n"
    "umask: 0755 under the usual 022, 0700 under 077), every other file (backups, the sample's files)\n"
    "as 0666 less the umask.\n"
    "\n"
    "Work that takes longer than a second shows one progress line on standard error when it is a\n"
    "terminal, and nothing otherwise.\n"
    "\n"
    "--json prints one JSON document (UTF-8) on standard output for scripts, failures included; its\n"
    "fields are listed in the JSON contract (JSON-CONTRACT beside this package's read-me).\n"
    "\n"
    "On Windows every argument is taken as wide text, so any file name works.\n";

// The ranges are typed by hand and hang together: 2714 - 1207 = 1507, the number in the last loose
// file's name, so there are 1508 loose files. Entry number 1300, for example, is res\D00093.bin.
// In the larger layout, index entries 1207 to 1365 cannot be reached because those numbers already
// mean loose files 0 to 158. The doubled backslash is one in the text; Roff escapes it, and
// Markdown prints a backslash before a letter as it is.
constexpr std::string_view ENTRY_NUMBERS =
    "Entry numbers are the patcher's: 0 to 1206 are entries of the archive index (in both layouts,\n"
    "1207 and 1366 entries), 1207 to 2714 the loose files res\\D00000.bin to res\\D01507.bin (entry\n"
    "number minus 1207), and higher numbers are refused by every archive. In a 1366-entry index,\n"
    "entries 1207 to 1365 are reached by no entry number.\n";

// The commands form one session, and their order matters: sample makes the folder that the others
// use, build writes the patch that diff then replaces, and backup has to run before the patch
// does, or it would save data already changed. The figures (5 payloads, 71,547 and 107,232 bytes)
// are plain text that nothing computes, so they need updating by hand if the sample or the patcher
// changes. "\\\n" prints a backslash at the line's end, the shell's mark for a continued command.
constexpr std::string_view EXAMPLES =
    "A sample archive, a patch made from its payload files and the same patch made from the\n"
    "difference between the sample and its modified copy:\n"
    "\n"
    "    $ patchtool sample sample/game\n"
    "    $ patchtool build -o sample/game/patch \\\n"
    "          --list sample/game/payloads/list.txt\n"
    "    'sample/game/patch': 5 payloads of 71,547 bytes, patch file\n"
    "    107,232 bytes\n"
    "    $ patchtool check sample/game/patch\n"
    "    $ patchtool list sample/game/patch\n"
    "    $ patchtool diff sample/game sample/game/modified \\\n"
    "          -o sample/game/patch --force\n"
    "\n"
    "diff writes the same patch over the one that build made, so it needs --force. Then, before the\n"
    "patch is run: what it will do, a backup of what it changes; after it: whether it took, and the\n"
    "way back:\n"
    "\n"
    "    $ patchtool plan sample/game/patch sample/game --transcript\n"
    "    $ patchtool backup sample/game/patch sample/game\n"
    "    $ (cd sample/game && ./patch)\n"
    "    $ patchtool verify sample/game/patch sample/game\n"
    "    $ patchtool restore sample/game/patch-backup-*.ptb sample/game\n"
    "    $ patchtool describe sample/game\n";

// The advice depends on the order of the bytes: container first, certificate table after it,
// nothing behind that. The 8-byte boundary matters because a PE file's certificate table starts on
// one: a file of 1,003 bytes would first need 5 of padding to reach 1,008. The quoted "Can't find
// patch data" is a message of the patcher, so its wording here has to follow the patcher's.
constexpr std::string_view SIGNING =
    "A patch can carry an Authenticode signature, so that Windows and antivirus programs know who\n"
    "published it. Sign the finished patch executable; the signing tool puts its certificate table\n"
    "after the container, and the patcher finds the container before that table. On Windows:\n"
    "\n"
    "    signtool sign /fd sha256 /f cert.pfx /p PASSWORD \\\n"
    "        /tr http://timestamp.example /td sha256 patch.exe\n"
    "\n"
    "Elsewhere, with osslsigncode:\n"
    "\n"
    "    osslsigncode sign -certs cert.pem -key key.pem -h sha256 \\\n"
    "        -in patch.exe -out patch-signed.exe\n"
    "\n"
    "build and diff end the patch on an 8-byte boundary, so signing adds no padding; list on a signed\n"
    "patch shows the same records and the size of its certificate table. Signing leaves the container\n"
    "and its checksum block as they are, so a signed patch is checked, by the patcher and by check,\n"
    "like the unsigned one. Signing must be the last step: any change to a signed patch breaks its\n"
    "signature, and a patch with bytes added after its certificate table is refused (\"Can't find\n"
    "patch data\"). To change a patch, build it again and sign the new one.\n"
    "\n"
    "A signed patcher may be given to build and diff: its signature covers the patcher's bytes, not\n"
    "the patch's, so they leave its certificate table out and say so in one line, and the patch is\n"
    "unsigned until it is signed itself. Every Windows patch carries the PE checksum of its whole\n"
    "file, which signing keeps valid.\n";

// JSON-CONTRACT is named in CONVENTIONS as well; a document that is renamed must be changed in
// both texts.
constexpr std::string_view SEE_ALSO =
    "JSON-CONTRACT: the fields of every verb's --json document. FILE-FORMATS: the bytes of the\n"
    "archive, the loose files, the patch container with its checksum block and the backup file. Both\n"
    "lie beside this package's read-me.\n";

// Starts a section with no blocks and lets AddProse fill its help from the prose. The prose is
// only viewed, which is fine for the constants above, as they last as long as the program.
ReferenceSection Section(std::string title, std::string_view prose) {
    ReferenceSection section{std::move(title), {}};
    AddProse(section.help, prose);
    return section;
}

} // namespace

// The order within each list is the order in print, in the man page and in the Markdown reference
// alike. Sections are built anew on each call, so a caller may change or keep what it gets.
std::vector<ReferenceSection> ReferenceSections(ReferencePlace place) {
    if (place == ReferencePlace::BeforeVerbs) {
        return {Section("Conventions", CONVENTIONS), Section("Entry numbers", ENTRY_NUMBERS)};
    }
    // Reached for every place other than BeforeVerbs; a third place would need a test of its own,
    // or it would repeat these sections.
    return {Section("Examples", EXAMPLES), Section("Signing a patch", SIGNING),
            Section("See also", SEE_ALSO)};
}
