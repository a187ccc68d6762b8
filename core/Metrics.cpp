/*
 * Builds a tree of named statistics in memory and writes a list of such trees as a JSON document.
 * A Metrics handle fills one node; addChild and MetricsList::append store deep copies, so a node
 * has to be complete before it is added, as later changes to the handle do not reach the copy.
 * writeJson then walks the list recursively and sends the text through an OutputFile, which gives
 * the file its final name only after the whole text was written.
 */
#include "core/Metrics.h"
#include "core/OutputFile.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <locale>
#include <ostream>

namespace qvn {

namespace {

// The make_unique call copies the node with its whole subtree; an empty handle copies to an empty
// handle.
std::unique_ptr<MetricsNode> copyNode(const std::unique_ptr<MetricsNode>& node)
{
    return node ? std::make_unique<MetricsNode>(*node) : nullptr;
}

// Writes text as a JSON string. Double quotes and control characters are escaped so that
// names taken from an asset cannot break the document or forge fields. Text values turn
// backslashes into forward slashes (Windows paths read as paths); in types, names and the
// ID a backslash is escaped and so reads back unchanged.
void writeQuoted(std::ostream& out, const std::string& text, bool backslashToSlash)
{
    out << '"';
    for (const char ch : text) {
        // Bytes from 0x80 up may be negative as plain char and would then pass the test for
        // control characters; as unsigned they are written through unchanged, which keeps UTF-8
        // text whole.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out << (backslashToSlash ? "/" : "\\\\");
        } else if (ch == '"') {
            out << "\\\"";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            out << escaped;
        } else {
            out << ch;
        }
    }
    out << '"';
}

// Writes the nodes separated by commas, with no line end after the last, which the caller adds.
// Depth 1 puts the braces at 4 spaces and the fields at 8; the children, at depth 2, have their
// braces at 8.
void writeMetricsNodes(std::ostream& out, const std::vector<MetricsNode>& nodes, int depth)
{
    const std::string indent(4 * static_cast<std::size_t>(depth), ' ');
    const std::string inner = indent + "    ";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MetricsNode& node = nodes[i];
        out << indent << "{\n";
        out << inner << "\"type\" : ";
        // The type is written even when it is empty, so every later field can begin with its own
        // comma.
        writeQuoted(out, node.type, false);
        for (const auto& [name, value] : node.reals) {
            out << ",\n" << inner;
            writeQuoted(out, name, false);
            // Reals have six decimals: 0.5 is written as 0.500000, and 0.0000004 as 0.000000.
            out << " : " << std::fixed << std::setprecision(6) << value;
        }
        for (const auto& [name, value] : node.integers) {
            out << ",\n" << inner;
            writeQuoted(out, name, false);
            out << " : " << value;
        }
        for (const auto& [name, value] : node.texts) {
            out << ",\n" << inner;
            writeQuoted(out, name, false);
            out << " : ";
            writeQuoted(out, value, true);
        }
        if (!node.children.empty()) {
            out << ",\n" << inner << "\"children\" : [\n";
            writeMetricsNodes(out, node.children, depth + 1);
            out << "\n" << inner << "]";
        }
        out << "\n" << indent << "}";
        if (i + 1 < nodes.size())
            out << ",\n";
    }
}

} // namespace

Metrics::Metrics(const Metrics& other) : node_(copyNode(other.node_)) {}

Metrics& Metrics::operator=(const Metrics& other)
{
    // The copy is made before the old node is freed, so an allocation that throws leaves this
    // handle as it was.
    if (this != &other)
        node_ = copyNode(other.node_);
    return *this;
}

Metrics Metrics::create()
{
    Metrics metrics;
    metrics.node_ = std::make_unique<MetricsNode>();
    return metrics;
}

void Metrics::destroy() { node_.reset(); }

Metrics Metrics::release()
{
    Metrics moved;
    moved.node_ = std::move(node_);
    return moved;
}

void Metrics::setType(const std::string& type)
{
    if (node_)
        node_->type = type;
}

// A repeated name overwrites its value. Reals, integers and texts are kept in separate maps, so a
// value set here is not found by getInteger.
void Metrics::setReal(const std::string& name, double value)
{
    if (node_)
        node_->reals[name] = value;
}

void Metrics::setInteger(const std::string& name, std::uint64_t value)
{
    if (node_)
        node_->integers[name] = value;
}

void Metrics::setString(const std::string& name, const std::string& value)
{
    if (node_)
        node_->texts[name] = value;
}

double Metrics::getReal(const std::string& name) const
{
    if (!node_)
        return 0.0;
    auto found = node_->reals.find(name);
    return found == node_->reals.end() ? 0.0 : found->second;
}

std::uint64_t Metrics::getInteger(const std::string& name) const
{
    if (!node_)
        return 0;
    auto found = node_->integers.find(name);
    return found == node_->integers.end() ? 0 : found->second;
}

void Metrics::addChild(const Metrics& child)
{
    // Copy first: a node may be added as a child of itself.
    if (node_ && child.node_) {
        MetricsNode copy = *child.node_;
        node_->children.push_back(std::move(copy));
    }
}

MetricsList::MetricsList(const MetricsList& other)
    : nodes_(other.nodes_ ? std::make_unique<std::vector<MetricsNode>>(*other.nodes_) : nullptr)
{
}

MetricsList& MetricsList::operator=(const MetricsList& other)
{
    if (this != &other)
        nodes_ = other.nodes_ ? std::make_unique<std::vector<MetricsNode>>(*other.nodes_) : nullptr;
    return *this;
}

MetricsList MetricsList::create()
{
    MetricsList list;
    list.nodes_ = std::make_unique<std::vector<MetricsNode>>();
    return list;
}

void MetricsList::destroy() { nodes_.reset(); }

void MetricsList::append(const Metrics& metrics)
{
    // A created list without nodes still counts as a list and is written with empty results; only
    // a handle without a list is refused by writeJson.
    if (nodes_ && metrics.node())
        nodes_->push_back(*metrics.node());
}

bool MetricsList::writeJson(const std::string& path, const std::string& id) const
{
    if (!nodes_)
        return false;
    // Declared before the stream so that it is destroyed after it: on an early return or a failure
    // the stream is closed first, then the temporary file is removed.
    OutputFile file(path);
    std::ofstream out;
    if (file.open())
        out.open(file.writePath(), std::ios::out | std::ios::trunc);
    if (!out.is_open())
        return false;
    // The global locale could bring a decimal comma or digit grouping, such as 1,234 for 1234,
    // which would break the JSON numbers.
    out.imbue(std::locale::classic());
    out << "{\n";
    out << "    \"ID\" : ";
    writeQuoted(out, id, false);
    out << ",\n";
    out << "    \"results\" : [\n";
    writeMetricsNodes(out, *nodes_, 1);
    out << "\n    ]\n";
    out << "}\n";
    // Closing flushes the buffered text, so a full disk may show only now. The stream state is
    // therefore tested after it, and commit runs only when no step failed.
    out.close();
    return !out.fail() && file.commit();
}

} // namespace qvn
