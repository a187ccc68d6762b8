#include "app/Options.h"

#include "app/StartupTables.h"
#include "core/Version.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <cctype>
#include <locale>
#include <sstream>

namespace po = boost::program_options;

namespace qvnx {

namespace {

constexpr const char* kMetricsDefault = "qvn_metrics.json";
constexpr const char* kInfoDefault = "qvn_info.json";
constexpr const char* kCacheDefault = "input.qvncache";

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

// A list of texts, one per occurrence (several with multitoken).
po::typed_value<std::vector<std::string>>* texts() { return po::value<std::vector<std::string>>(); }

// A list of texts whose occurrences may leave the value out and then stand for `implicit`.
po::typed_value<std::vector<std::string>>* optionalText(const std::string& implicit)
{
    return texts()->implicit_value(std::vector<std::string>{implicit}, implicit);
}

// The option table: the two visible groups and the combined description that the parser
// uses (its caption is never printed).
struct OptionTable {
    po::options_description general{"_______________________General_______________________", 80, 40};
    po::options_description rendering{"______________________Rendering______________________", 80, 40};
    po::options_description all{"Available options:"};

    OptionTable()
    {
        general.add_options()                                                             //
            ("help,h", "lists all available parameters")                                  //
            ("import,i", texts(), "imports an asset from a file")                         //
            ("print_info,p", "prints information about the current 3D asset")             //
            ("set,s", texts()->multitoken(), "sets the given setting to the given value") //
            ("read_config", texts(), "reads and applies the given config file")           //
            ("system_config", texts(), "reads and applies the given system config file")  //
            ("output,o", texts(), "defines the output directory for exporting")           //
            ("write_config", optionalText(defaultConfigFileName),
             "writes current settings to the given config file")                                       //
            ("write_qvncache", optionalText(kCacheDefault), "writes input to cache file")              //
            ("write_metrics", optionalText(kMetricsDefault), "writes metrics to a file using this ID") //
            ("write_info", optionalText(kInfoDefault),
             "writes information about the current 3D asset to a JSON file") //
            ("run_processor,r", "process 3d asset");
        // Its implicit value is the empty text, which the library's help would not show: the
        // value is marked optional by hand.
        rendering.add_options()("render", optionalText("")->value_name("[=arg]"),
                                "renders images according to a configuration file");
        all.add(general).add(rendering);
    }
};

// Runs ahead of the option parsers: takes every leading numeric token as a value token (an
// option without a name), so that a negative number is never read as a short option.
std::vector<po::option> numericValueParser(std::vector<std::string>& tokens)
{
    std::vector<po::option> values;
    while (!tokens.empty() && isNumericToken(tokens.front())) {
        po::option value;
        value.value.push_back(tokens.front());
        value.original_tokens.push_back(tokens.front());
        values.push_back(std::move(value));
        tokens.erase(tokens.begin());
    }
    return values;
}

// The implicit text that an occurrence without a value appends to the option's list; the
// other optional values keep the library's rule (an occurrence without a value replaces the
// list).
const char* appendedImplicitText(const std::string& option)
{
    if (option == "write_config")
        return defaultConfigFileName;
    if (option == "write_metrics")
        return kMetricsDefault;
    if (option == "write_info")
        return kInfoDefault;
    return nullptr;
}

} // namespace

bool isNumericToken(const std::string& token)
{
    std::string word = lowerCase(token);
    if (!word.empty() && (word[0] == '+' || word[0] == '-'))
        word.erase(0, 1);
    if (word == "inf" || word == "infinity" || word == "nan" ||
        (word.size() >= 5 && word.compare(0, 4, "nan(") == 0 && word.back() == ')'))
        return true;

    std::istringstream in(token);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    if (in.fail() || in.peek() != std::char_traits<char>::eof())
        return false;
    const char last = token.back();
    return last != '+' && last != '-' && last != 'e' && last != 'E';
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    const OptionTable table;
    po::parsed_options parsed =
        po::command_line_parser(arguments).options(table.all).extra_style_parser(numericValueParser).run();

    ParsedCommandLine commandLine;
    commandLine.strayTokens = po::collect_unrecognized(parsed.options, po::include_positional);
    for (po::option& option : parsed.options) {
        if (option.string_key.empty() || option.unregistered)
            continue;
        if (option.value.empty()) {
            if (const char* implicit = appendedImplicitText(option.string_key))
                option.value.push_back(implicit);
        }
        commandLine.occurrences.push_back(option.string_key);
    }

    po::variables_map stored;
    po::store(parsed, stored);
    po::notify(stored);
    for (const auto& [name, value] : stored) {
        if (const auto* list = boost::any_cast<std::vector<std::string>>(&value.value()))
            commandLine.values[name] = *list;
    }
    commandLine.help = stored.count("help") != 0;
    return commandLine;
}

void printHelp(std::ostream& out, const std::string& program)
{
    const OptionTable table;
    out << '\n'
        << "Usage: " << program << " -i <input-file> {[command]}\n"
        << '\n'
        << "Example: " << program << " -i highres-mesh.ply\n"
        << '\n'
        << "To explore a more detailed documentation, visit " << qvn::getProductWebAddress() << '\n'
        << '\n'
        << table.general << std::endl
        << table.rendering << std::endl;
}

} // namespace qvnx
