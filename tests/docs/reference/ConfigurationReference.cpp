#include "tests/docs/reference/ConfigurationReference.h"

#include "config/EffectiveConfig.h"
#include "config/SchemaTexts.h"
#include "settings/ProcessorSettings.h"
#include "settings/RendererSettings.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvntest {
namespace {

// The schema texts are read with their members in the order the program writes them, which
// is the order of the settings records.
using Ordered = nlohmann::ordered_json;

// A table cell: a '|' would end the cell.
std::string cell(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '|')
            out += '\\';
        out += c;
    }
    return out;
}

std::string code(const std::string& text) { return "`" + text + "`"; }

// A value as it is written in a document: numbers in their shortest form, arrays on one line.
template <class Json>
std::string valueText(const Json& value)
{
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i ? ", " : "") + valueText(value[i]);
        return out + "]";
    }
    return value.dump();
}

// The bounds of a number node, leaving out the ones that only state the 32-bit range of an
// integer setting or the range of a double.
std::string rangeText(const Ordered& node)
{
    const bool integer = node.value("type", "") == "integer";
    std::string low;
    std::string high;
    if (node.contains("minimum")) {
        const Ordered& minimum = node["minimum"];
        if (integer && minimum.get<std::int64_t>() == INT32_MIN)
            low.clear();
        else if (!integer && minimum.get<double>() == DBL_MIN)
            low = "> 0";
        else
            low = valueText(minimum);
    }
    if (node.contains("maximum")) {
        const Ordered& maximum = node["maximum"];
        if (!(integer && maximum.get<std::int64_t>() == INT32_MAX) && !(!integer && maximum.get<double>() == DBL_MAX))
            high = valueText(maximum);
    }
    if (low == "> 0")
        return high.empty() ? "> 0" : "> 0, at most " + high;
    if (!low.empty() && !high.empty())
        return low + " to " + high;
    if (!low.empty())
        return "at least " + low;
    if (!high.empty())
        return "at most " + high;
    return {};
}

std::string itemsText(const Ordered& node)
{
    std::string out;
    if (node.contains("minItems"))
        out = "at least " + valueText(node["minItems"]) + (node["minItems"] == 1 ? " item" : " items");
    if (node.contains("maxItems"))
        out += (out.empty() ? "" : ", ") + std::string("at most ") + valueText(node["maxItems"]) + " items";
    return out;
}

class PageWriter {
public:
    PageWriter(const Ordered& schema, std::ostream& out) : schema_(schema), out_(out) {}

    static void tableHead(std::ostream& out)
    {
        out << "| Key | Type | Default | Allowed | Level |\n";
        out << "|---|---|---|---|---|\n";
    }

    // The rows of `node` (named `path`) and of every node below it. `defaults` is the same
    // place in the built-in settings written as a document, or null where they hold none.
    void rows(const std::string& path, const Ordered& node, const nlohmann::json* defaults, bool required)
    {
        const Ordered& resolved = resolve(node);
        const std::string ref = node.contains("$ref") ? node["$ref"].get<std::string>() : std::string();
        if (!ref.empty()) {
            if (open_.count(ref)) {
                row(path, "object, as " + code(ref), "", "", "");
                return;
            }
            open_.insert(ref);
        }
        describe(path, resolved, defaults, required);
        below(path, resolved, defaults);
        if (!ref.empty())
            open_.erase(ref);
    }

private:
    const Ordered& resolve(const Ordered& node) const
    {
        if (!node.contains("$ref"))
            return node;
        const std::string ref = node["$ref"].get<std::string>();
        const std::string prefix = "#/$defs/";
        if (ref.rfind(prefix, 0) != 0 || !schema_["$defs"].contains(ref.substr(prefix.size())))
            throw std::runtime_error("unknown schema reference " + ref);
        return schema_["$defs"][ref.substr(prefix.size())];
    }

    void row(const std::string& path, const std::string& type, const std::string& defaultText,
             const std::string& allowed, const std::string& level)
    {
        out_ << "| " << code(path) << " | " << cell(type) << " | " << cell(defaultText) << " | " << cell(allowed)
             << " | " << level << " |\n";
    }

    void describe(const std::string& path, const Ordered& node, const nlohmann::json* defaults, bool required)
    {
        const std::string level = node.value("level", "");
        std::string defaultText;
        if (required)
            defaultText = "(required)";
        else if (node.contains("default"))
            defaultText = code(valueText(node["default"]));
        if (node.contains("oneOf")) {
            std::string type = "choice of one:";
            std::string chosen;
            for (std::size_t i = 0; i < node["oneOf"].size(); ++i) {
                const std::string key = node["oneOf"][i]["properties"].begin().key();
                type += (i ? ", " : " ") + code(key);
                if (defaults && defaults->is_object() && defaults->contains(key))
                    chosen = key;
            }
            if (!required && !chosen.empty())
                defaultText = code(chosen);
            row(path, type, defaultText, "", level);
            return;
        }
        if (node.contains("enum")) {
            std::string allowed;
            for (std::size_t i = 0; i < node["enum"].size(); ++i)
                allowed += (i ? ", " : "") + code(valueText(node["enum"][i]));
            row(path, "string", defaultText, allowed, level);
            return;
        }
        const std::string type = node.value("type", "");
        if (type == "object") {
            std::string text = "object";
            if (node.contains("required")) {
                text += ", needs";
                for (std::size_t i = 0; i < node["required"].size(); ++i)
                    text += (i ? ", " : " ") + code(node["required"][i].get<std::string>());
            }
            row(path, text, defaultText, "", level);
        } else if (type == "array") {
            const Ordered& items = resolve(node["items"]);
            const std::string itemType = items.contains("type") ? items["type"].get<std::string>() : "object";
            row(path, "array of " + itemType, defaultText, itemsText(node), level);
        } else if (type == "integer" || type == "number") {
            row(path, type, defaultText, rangeText(node), level);
        } else if (type == "string") {
            row(path, "string", defaultText, node.contains("pattern") ? "pattern " + code(node["pattern"]) : "", level);
        } else {
            row(path, type, defaultText, "", level);
        }
    }

    void below(const std::string& path, const Ordered& node, const nlohmann::json* defaults)
    {
        if (node.contains("oneOf")) {
            for (const Ordered& alternative : node["oneOf"]) {
                const auto member = alternative["properties"].begin();
                const nlohmann::json* inner = child(defaults, member.key());
                rows(path + "." + member.key(), member.value(), inner, false);
            }
            return;
        }
        if (node.value("type", "") == "array") {
            const Ordered& items = resolve(node["items"]);
            if (items.contains("properties") || items.contains("oneOf")) {
                const nlohmann::json* first =
                    defaults && defaults->is_array() && !defaults->empty() ? &(*defaults)[0] : nullptr;
                below(path + "[]", items, first);
            }
            return;
        }
        if (!node.contains("properties"))
            return;
        std::set<std::string> required;
        if (node.contains("required"))
            for (const Ordered& key : node["required"])
                required.insert(key.get<std::string>());
        for (const auto& member : node["properties"].items()) {
            const std::string name = path.empty() ? member.key() : path + "." + member.key();
            rows(name, member.value(), child(defaults, member.key()), required.count(member.key()) > 0);
        }
    }

    static const nlohmann::json* child(const nlohmann::json* defaults, const std::string& key)
    {
        if (!defaults || !defaults->is_object() || !defaults->contains(key))
            return nullptr;
        return &(*defaults)[key];
    }

    const Ordered& schema_;
    std::ostream& out_;
    std::set<std::string> open_;
};

// The built-in processing settings with the optional sections present that hold settings of
// their own, and one export entry of its default form, written as the effective configuration
// writes them: the source of the choices' default alternatives. `modifier` is left out: it is a
// choice itself, and absent it chooses nothing.
nlohmann::json processingDefaults()
{
    qvnx::settings::SProcessor record;
    record.sceneGraphFlattening.emplace();
    record.meshCulling.emplace();
    record.optimize.emplace();
    record.export_.value.emplace_back();
    std::ostringstream text;
    qvnx::settings::encodeProcessor(record, text);
    return nlohmann::json::parse(text.str());
}

// The rendering settings are never written; their one choice's default is the alternative the
// built-in record holds.
nlohmann::json renderingDefaults(const Ordered& schema)
{
    const qvnx::settings::SRenderer record;
    const Ordered& alternatives = schema["properties"]["output"]["oneOf"];
    nlohmann::json defaults = nlohmann::json::object();
    if (record.output.index() < alternatives.size())
        defaults["output"][alternatives[record.output.index()]["properties"].begin().key()] = nlohmann::json::object();
    return defaults;
}

void documentIntro(std::ostream& out, const Ordered& schema)
{
    out << "Schema \"" << schema.value("title", "") << "\", version " << schema.value("version", "") << ".";
    if (schema.contains("required")) {
        out << " Required:";
        for (std::size_t i = 0; i < schema["required"].size(); ++i)
            out << (i ? ", " : " ") << code(schema["required"][i].get<std::string>());
        out << ".";
    }
    out << "\n\n";
}

// One table per top-level key (the processing document's sections).
void sectionTables(std::ostream& out, const Ordered& schema, const nlohmann::json& defaults)
{
    PageWriter writer(schema, out);
    std::set<std::string> required;
    if (schema.contains("required"))
        for (const Ordered& key : schema["required"])
            required.insert(key.get<std::string>());
    for (const auto& member : schema["properties"].items()) {
        out << "### " << code(member.key()) << "\n\n";
        PageWriter::tableHead(out);
        const nlohmann::json* inner = defaults.contains(member.key()) ? &defaults[member.key()] : nullptr;
        writer.rows(member.key(), member.value(), inner, required.count(member.key()) > 0);
        out << "\n";
    }
}

// One table for the whole document.
void documentTable(std::ostream& out, const Ordered& schema, const nlohmann::json& defaults)
{
    PageWriter writer(schema, out);
    PageWriter::tableHead(out);
    for (const auto& member : schema["properties"].items()) {
        const nlohmann::json* inner = defaults.contains(member.key()) ? &defaults[member.key()] : nullptr;
        writer.rows(member.key(), member.value(), inner, false);
    }
    out << "\n";
}

} // namespace

std::string configurationReference()
{
    const Ordered processing = Ordered::parse(qvnx::settings::processingSchemaText());
    const Ordered rendering = Ordered::parse(qvnx::settings::renderingSchemaText());
    const Ordered system = Ordered::parse(qvnx::settings::systemSchemaText());

    std::ostringstream out;
    out << "# Configuration reference\n\n"
           "<!-- Generated by scripts/configuration-doc from the schemas built into qvne. Do not edit:\n"
           "     the test ConfigurationReference.MatchesTheProgram fails when this file differs. -->\n\n"
           "Every key of the three configuration documents, in the order of the schemas built into the\n"
           "program, with its built-in default. The page is generated from those schemas and the\n"
           "settings' defaults (`scripts/configuration-doc`), and a test fails when it differs from what\n"
           "the program holds, so it does not drift.\n\n"
           "How to read the tables:\n"
           "- A key path joins the keys of nested objects with `.`; `[]` stands for every element of an\n"
           "  array (`export[].format`).\n"
           "- A *choice* holds exactly one of its alternatives (`{\"glb\": {}}`); the rows under it that\n"
           "  continue with an alternative's key belong to that alternative. Where a default is shown,\n"
           "  it is the alternative the program takes when the choice's parent is present and the\n"
           "  choice is not; a choice without one does nothing until it is given.\n"
           "- *Default* is the value a key gets when a valid document leaves it out; \"(required)\" keys\n"
           "  must be given. An object without a default is optional unless required: the processing\n"
           "  sections `sceneGraphFlattening`, `meshCulling`, `optimize` and `modifier`, and members such\n"
           "  as `aoBaker` or `materialReplacer`, only act when present.\n"
           "- *Allowed* gives the enumerated strings, the numeric bounds (integers are 32-bit), the\n"
           "  pattern of a string or the number of items of an array.\n"
           "- *Level* is the schema's audience mark: basic, advanced, expert, and hidden for keys the\n"
           "  program accepts but that are meant for tooling.\n\n"
           "The shape of the documents in one picture is in the README; the validation report and the\n"
           "merging of several files are described in [usage.md](usage.md).\n\n";

    out << "## Processing configuration (`--read_config`)\n\n";
    documentIntro(out, processing);
    sectionTables(out, processing, processingDefaults());

    out << "## Rendering configuration (`--render <file>`)\n\n";
    documentIntro(out, rendering);
    documentTable(out, rendering, renderingDefaults(rendering));

    out << "## System configuration (`--system_config`)\n\n";
    documentIntro(out, system);
    documentTable(out, system, nlohmann::json::object());
    return out.str();
}

} // namespace qvntest
