#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvn {

// One node of the statistics tree. Names are ordered as byte strings; children keep their
// insertion order. Copying a node copies its whole subtree.
struct MetricsNode {
    std::string type;
    std::map<std::string, double> reals;
    std::map<std::string, std::uint64_t> integers;
    std::map<std::string, std::string> texts;
    std::vector<MetricsNode> children;
};

// A handle owning at most one node. Every operation on an empty handle does nothing and
// every getter then returns 0. Copying a handle copies the node; moving leaves it empty.
class Metrics {
public:
    Metrics() = default;
    Metrics(const Metrics& other);
    Metrics& operator=(const Metrics& other);
    Metrics(Metrics&&) noexcept = default;
    Metrics& operator=(Metrics&&) noexcept = default;
    ~Metrics() = default;

    // A handle owning a new empty node.
    static Metrics create();
    // Deletes the node; the handle becomes empty.
    void destroy();
    // Moves the node out into the returned handle; this one becomes empty.
    Metrics release();

    bool empty() const { return !node_; }
    // The node, or null for an empty handle.
    const MetricsNode* node() const { return node_.get(); }

    void setType(const std::string& type);
    void setReal(const std::string& name, double value);
    void setInteger(const std::string& name, std::uint64_t value);
    void setString(const std::string& name, const std::string& value);

    // The stored value, or 0 when the name is absent or the handle is empty.
    double getReal(const std::string& name) const;
    std::uint64_t getInteger(const std::string& name) const;

    // Appends a copy of the other handle's node; nothing when either handle is empty.
    void addChild(const Metrics& child);

private:
    std::unique_ptr<MetricsNode> node_;
};

// A handle owning the list of nodes that forms the "results" of the metrics file.
class MetricsList {
public:
    MetricsList() = default;
    MetricsList(const MetricsList& other);
    MetricsList& operator=(const MetricsList& other);
    MetricsList(MetricsList&&) noexcept = default;
    MetricsList& operator=(MetricsList&&) noexcept = default;
    ~MetricsList() = default;

    static MetricsList create();
    void destroy();
    bool empty() const { return !nodes_; }

    // Appends a copy of the node; nothing when either handle is empty.
    void append(const Metrics& metrics);

    // Writes the metrics file (LF line ends, truncating it). Nothing is written for an empty
    // handle, and an unwritable file gives no message; the result tells whether the whole
    // file was written, for callers that want to know.
    bool writeJson(const std::string& path, const std::string& id) const;

private:
    std::unique_ptr<std::vector<MetricsNode>> nodes_;
};

} // namespace qvn
