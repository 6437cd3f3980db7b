#include "tools/patchtool/commandline/Report.h"

#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"
#include "tools/patchtool/text/Utf8.h"

std::string Quoted(const std::filesystem::path& path) {
    return "'" + ToUtf8(FromNativePath(path)) + "'";
}

std::string UnusableName(std::wstring_view name) {
    return "the name '" + ToUtf8(name) + "' cannot be used on this system";
}

std::string SystemFailure(const std::string& action, const std::filesystem::path& path,
                          const std::string& fallback) {
    const std::error_code reason = LastSystemError();
    if (!reason) {
        return "cannot " + action + " " + Quoted(path) + ": " + fallback;
    }
    return SystemFailure(action, path, reason);
}

std::string SystemFailure(const std::string& action, const std::filesystem::path& path,
                          const std::error_code& reason) {
    return "cannot " + action + " " + Quoted(path) + ": " + SystemErrorText(reason);
}

std::string PatcherMessage(const wchar_t* message) {
    std::string text = ToUtf8(message);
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

int Fail(ToolContext& context, const std::string& message) {
    context.err.Write("patchtool: " + message + "\n");
    return EXIT_FAILED;
}

void Warn(ToolContext& context, const std::string& message) {
    Notices(context).Write("patchtool: warning: " + message + "\n");
}

CTextSink& Notices(ToolContext& context) {
    class CNoSink : public CTextSink {
    public:
        void Write(std::string_view) override {}
    };
    static CNoSink nowhere;
    return context.quiet ? nowhere : context.err;
}

int UsageError(ToolContext& context, const Verb* verb, const std::string& message) {
    const std::string help =
        verb == nullptr ? "patchtool --help" : "patchtool " + std::string(verb->name) + " --help";
    context.err.Write("patchtool: " + message + "\nTry '" + help + "'.\n");
    return EXIT_USAGE;
}

int OperandUsageError(ToolContext& context, const Verb& verb, const std::string& message) {
    const std::string name(verb.name);
    context.err.Write("patchtool " + name + ": " + message + "\nUsage: patchtool " + name + " " +
                      std::string(verb.synopsis) + "\nTry 'patchtool " + name + " --help'.\n");
    return EXIT_USAGE;
}
