/*
 * Words the tool's messages, writes them to the context's error sink and gives back the matching
 * exit status. Fail and UsageError then pass the same message to ErrorDocument, which adds the
 * JSON form on the context's output; AnswerNo and Warn write text alone. Warnings go through
 * Notices, which is where the quiet setting takes effect, so errors are printed regardless of it.
 */
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Help.h"

#include "filesystem/SystemError.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/text/Visible.h"

std::string QuotedName(std::wstring_view name) {
    return "'" + Visible(ToUtf8(name)) + "'";
}

std::string UnusableName(std::wstring_view name) {
    return "the name " + QuotedName(name) + " cannot be used on this system";
}

std::string PatcherMessage(const wchar_t* message) {
    std::string text = ToUtf8(message);
    // Takes off every line break at the end, and leaves those inside the text.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string PatchRefusal(ContainerStatus status) {
    const std::string message = PatcherMessage(ContainerRefusal(status));
    return status == ContainerStatus::NoSignature
               ? "carries no patch data (the patcher would say \"" + message + "\")"
               : "is refused by the patcher: " + message;
}

namespace {

// {"schema": 1, "error": {...}} on standard output, unless the verb's own document has begun.
enum class ErrorKind { Usage, Failed };

void ErrorDocument(ToolContext& context, ErrorKind kind, const std::string& message, const ToolError* cause) {
    // A null json means that no document was asked for. Written() turns true with the first
    // non-empty text, so even a document cut short keeps this one out.
    if (context.json == nullptr || context.json->Written()) {
        return;
    }
    CJsonWriter json;
    BeginJsonDocument(json);
    json.Key("error");
    json.BeginObject();
    json.Field("kind", kind == ErrorKind::Usage ? "usage" : "failed");
    json.Field("exitStatus", std::int64_t{kind == ErrorKind::Usage ? EXIT_USAGE : EXIT_FAILED});
    json.Field("message", ValidUtf8(message));
    if (cause != nullptr && !cause->file.empty()) {
        json.NameField("file", cause->file);
    } else {
        // Both keys are written as null when no file is at fault, so the object keeps its shape
        // for whoever reads it.
        json.Key("file"), json.Null();
        json.Key("fileRaw"), json.Null();
    }
    json.Key("reason");
    // An error_code of value 0 tests false and gives null: the check that failed had no system
    // reason.
    cause != nullptr && cause->system ? json.String(ValidUtf8(SystemErrorText(cause->system))) : json.Null();
    json.Field("incomplete", cause != nullptr && cause->incomplete);
    // The first call closes "error", the second the object that BeginJsonDocument opened.
    json.EndObject();
    json.EndObject();
    context.out.Write(json.Text());
}

} // namespace

int Fail(ToolContext& context, const std::string& message) {
    context.err.Write("patchtool: " + message + "\n");
    ErrorDocument(context, ErrorKind::Failed, message, nullptr);
    return EXIT_FAILED;
}

int Fail(ToolContext& context, const ToolError& error) {
    // The error goes along as the cause, since its text alone would leave the document's file and
    // reason null.
    return Fail(context, error.Text(), error);
}

int Fail(ToolContext& context, const std::string& message, const ToolError& cause) {
    context.err.Write("patchtool: " + message + "\n");
    ErrorDocument(context, ErrorKind::Failed, message, &cause);
    return EXIT_FAILED;
}

int AnswerNo(ToolContext& context, const std::string& message) {
    context.err.Write("patchtool: " + message + "\n");
    return EXIT_NO;
}

void Warn(ToolContext& context, const std::string& message) {
    Notices(context).Write("patchtool: warning: " + message + "\n");
}

CTextSink& Notices(ToolContext& context) {
    class CNoSink : public CTextSink {
    public:
        void Write(std::string_view) override {}
    };
    // Static, so that the reference handed out outlives the call; the sink holds no state, and
    // every quiet context can share it.
    static CNoSink nowhere;
    return context.quiet ? nowhere : context.err;
}

int UsageError(ToolContext& context, const Verb* verb, const std::string& message) {
    if (verb == nullptr) {
        context.err.Write("patchtool: " + message + "\nTry 'patchtool --help'.\n");
    } else {
        const std::string name(verb->name);
        context.err.Write("patchtool " + name + ": " + message + "\n" +
                          UsageLines("patchtool " + name, verb->synopsis) + "Try 'patchtool " + name +
                          " --help'.\n");
    }
    // The document carries the bare message, without the synopsis and the hint printed above.
    ErrorDocument(context, ErrorKind::Usage, message, nullptr);
    return EXIT_USAGE;
}
