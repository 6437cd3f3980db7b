// Every verb's JSON, on success and on failure, against the fields the JSON contract (docs/json.md)
// documents: a field added, renamed or retyped without its line in the contract's tables fails here, and so
// does a documented field that no document holds.

#include "tests/tools/ArchiveSets.h"
#include "tests/tools/EveryVerbLines.h"
#include "tests/tools/JsonContractText.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

// A field's type as a table gives it: "integer", "array of object", a shared object's name, with
// " or null" when it may be null.
struct FieldType {
    std::string base;
    bool nullable = false;
};
// Each field by its path: "records[].target.kind".
using Fields = std::map<std::string, FieldType>;

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" `");
    const auto last = text.find_last_not_of(" `");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The tables that follow "<!-- json: NAME -->" (a document) and "<!-- json-object: NAME -->" (an
// object that documents share), by NAME; `documents` receives the names of the documents.
std::map<std::string, Fields> ContractTables(const std::string& contract, std::set<std::string>& documents) {
    std::map<std::string, Fields> tables;
    std::string current;
    std::istringstream lines(contract);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string marker : {"<!-- json: ", "<!-- json-object: "}) {
            if (line.starts_with(marker)) {
                current = Trimmed(line.substr(marker.size(), line.find(" -->") - marker.size()));
                tables[current];
                if (marker == "<!-- json: ") {
                    documents.insert(current);
                }
            }
        }
        if (line.starts_with("#")) {
            current.clear();
        }
        if (current.empty() || !line.starts_with("| `")) {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            cells.push_back(Trimmed(cell));
        }
        EXPECT_GE(cells.size(), 3u) << line;
        if (cells.size() >= 2) {
            FieldType type{cells[1]};
            if (type.base.ends_with(" or null")) {
                type.base.resize(type.base.size() - std::string(" or null").size());
                type.nullable = true;
            }
            tables[current][cells[0]] = type;
        }
    }
    return tables;
}

// Document `name`'s fields with the shared objects spelt out: a field of an object's type holds
// its fields; an array element ("parts[]") of an object's type holds them beside its own.
Fields Expanded(const std::map<std::string, Fields>& tables, const std::string& name) {
    Fields fields;
    for (const auto& [path, type] : tables.at(name)) {
        const auto shared = tables.find(type.base);
        if (shared == tables.end() || type.base == name) {
            fields[path] = type;
            continue;
        }
        if (!path.ends_with("[]")) {
            fields[path] = FieldType{"object", type.nullable};
        }
        for (const auto& [inner, innerType] : shared->second) {
            fields[path + "." + inner] = innerType;
        }
    }
    return fields;
}

// Checks one document against its fields, noting each path it holds in `seen`.
class CContract {
public:
    CContract(const Fields& setFields, std::set<std::string>& setSeen) : fields(setFields), seen(setSeen) {}

    void Object(const Json& object, const std::string& prefix) {
        const std::string lead = prefix.empty() ? "" : prefix + ".";
        std::set<std::string> documented;
        for (const auto& [path, type] : fields) {
            const std::string rest = path.substr(0, lead.size()) == lead ? path.substr(lead.size()) : "";
            if (!rest.empty() && rest.find_first_of(".[") == std::string::npos) {
                documented.insert(rest);
            }
        }
        for (const auto& [key, value] : object.items()) {
            if (documented.count(key) == 0) {
                ADD_FAILURE() << "undocumented field " << lead + key;
                continue;
            }
            seen.insert(lead + key);
            Value(value, lead + key, fields.at(lead + key));
        }
        for (const std::string& key : documented) {
            EXPECT_TRUE(object.contains(key)) << "documented field " << lead + key << " is missing";
        }
    }

private:
    void Value(const Json& value, const std::string& path, const FieldType& type) {
        if (value.is_null()) {
            EXPECT_TRUE(type.nullable) << path << " is null, documented as " << type.base;
            return;
        }
        const std::string arrayOf = "array of ";
        if (type.base.starts_with(arrayOf)) {
            ASSERT_TRUE(value.is_array()) << path << " is documented as an array";
            for (const Json& element : value) {
                Value(element, path + "[]", FieldType{type.base.substr(arrayOf.size())});
            }
        } else if (type.base == "object") {
            ASSERT_TRUE(value.is_object()) << path << " is documented as an object";
            Object(value, path);
        } else if (type.base == "integer") {
            EXPECT_TRUE(value.is_number_integer()) << path << " is documented as an integer: " << value;
        } else if (type.base == "string") {
            EXPECT_TRUE(value.is_string()) << path << " is documented as a string: " << value;
        } else if (type.base == "boolean") {
            EXPECT_TRUE(value.is_boolean()) << path << " is documented as a boolean: " << value;
        } else {
            ADD_FAILURE() << path << " has a type the tables do not define: " << type.base;
        }
    }

    const Fields& fields;
    std::set<std::string>& seen;
};

struct Folder {
    e2e::CPatchDirectory patch;
    fs::path directory = patch.Directory().Path();
};

// The documents every verb prints, each checked against its table, then every table against
// what the documents held.
TEST(JsonContract, EveryVerbPrintsTheFieldsTheContractDocuments) {
    std::set<std::string> documents;
    const std::map<std::string, Fields> tables = ContractTables(JSON_CONTRACT_TEXT, documents);
    ASSERT_GE(documents.size(), 9u) << "the contract's tables of fields were not found";
    std::map<std::string, std::set<std::string>> seen;
    const auto check = [&](const std::vector<std::string>& arguments, int status) {
        SCOPED_TRACE(arguments[0] + " " + (arguments.size() > 1 ? arguments[1] : ""));
        const ToolResult result = RunTool(arguments);
        EXPECT_EQ(result.status, status) << result.err;
        const Json document = ParsedJson(result.out);
        ASSERT_TRUE(document.is_object()) << result.out;
        EXPECT_EQ(document.value("schema", 0), 1) << result.out;
        std::string name = arguments[0];
        const bool helpAsked =
            name == "help" || std::find(arguments.begin(), arguments.end(), "--help") != arguments.end();
        if (document.contains("error")) {
            name = "error";
            EXPECT_EQ(document["error"].value("exitStatus", 0), status);
        } else if (helpAsked || name == "--version") {
            name = helpAsked ? "help" : "version";
        } else if (name == "list") {
            name += "-" + document.value("kind", std::string());
        }
        ASSERT_EQ(documents.count(name), 1u) << "no table for " << name;
        CContract(Expanded(tables, name), seen[name]).Object(document, "");
    };

    Folder folder;
    const fs::path& game = folder.directory;
    WriteArchive(game, 1207);
    const fs::path patch = game / "patch";
    const fs::path saved = game / "saved.ptb";
    std::vector<std::string> build{"build", "-o", Arg(patch)};
    for (const auto& [entry, payload] :
         Payloads{{0, Pattern(120, 1)}, {PACKED_ENTRY, Pattern(90, 2)}, {1207, Pattern(5000, 3)}}) {
        const fs::path file = game / (std::to_string(entry) + ".bin");
        testsupport::WriteFileBytes(file, payload);
        build.push_back(std::to_string(entry) + "=" + Arg(file));
    }
    ASSERT_EQ(RunTool(build).status, 0);

    check({"list", Arg(patch), "--json"}, 0);
    check({"check", Arg(patch), "--json"}, 0);
    check({"describe", Arg(game), "--json"}, 0);
    check({"plan", Arg(patch), Arg(game), "--json"}, 0);
    check({"verify", Arg(patch), Arg(game), "--json"}, EXIT_NO);
    check({"backup", Arg(patch), Arg(game), "-o", Arg(saved), "--json"}, 0);
    check({"list", Arg(saved), "--json"}, 0);
    check({"restore", Arg(saved), Arg(game), "--dry-run", "--json"}, 0);

    // Failures: an operand that names nothing, a usage error of each verb, one before any verb.
    const std::string missing = Arg(game / "missing");
    for (const std::string verb : {"list", "check", "describe"}) {
        check({verb, missing, "--json"}, EXIT_FAILED);
        check({verb, missing, "extra", "--json"}, EXIT_USAGE);
    }
    for (const std::string verb : {"plan", "backup", "restore", "verify"}) {
        check({verb, missing, Arg(game), "--json"}, EXIT_FAILED);
        check({verb, "--json"}, EXIT_USAGE);
    }
    check({"buld", "--json"}, EXIT_USAGE);

    // Every verb with each of its options, --quiet too: one document, whatever else is asked.
    CVerbSet set;
    for (const VerbLine& line : EveryVerbLine()) {
        for (const bool quiet : {false, true}) {
            std::vector<std::string> arguments = line.arguments(set);
            arguments.push_back("--json");
            if (quiet) {
                arguments.push_back("-q");
            }
            check(arguments, line.status);
        }
    }

    // An archive the patcher would not open: what the plan and the description cannot know is null.
    fs::remove(game / "DATA1.RKV");
    check({"plan", Arg(patch), Arg(game), "--json"}, EXIT_NO);
    check({"describe", Arg(game), "--json"}, 0);

    // Only a Windows patch has version information, so the Windows build checks its fields.
    const testsupport::Bytes head = testsupport::ReadFileBytes(patch);
    const bool windowsPatch = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
    for (const std::string& name : documents) {
        EXPECT_TRUE(seen.contains(name)) << "no verb printed the document " << name;
        for (const auto& [path, type] : Expanded(tables, name)) {
            if (!windowsPatch && path.starts_with("versionInfo.")) {
                continue;
            }
            EXPECT_TRUE(seen[name].contains(path)) << name << ": no document held " << path;
        }
    }
}

} // namespace
