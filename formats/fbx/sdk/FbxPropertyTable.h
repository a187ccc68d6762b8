#pragma once

// The typed properties of an object ("Properties70" records "P: name, type, label, flags,
// values…"). Compound children are flat names joined with "|"; lookup is by the full name.

#include "formats/fbx/sdk/FbxElement.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvnfbx {

struct Property {
    std::string name;
    std::string type;
    std::string label;
    std::string flags;
    std::vector<Value> values;

    bool operator==(const Property&) const = default;

    // Value i, or null when the property has fewer values (never an out-of-range access).
    const Value* value(std::size_t i) const { return i < values.size() ? &values[i] : nullptr; }
};

class PropertyTable {
public:
    // Own property of that name, else the template's, else null.
    const Property* find(std::string_view name) const;
    // Own property only.
    const Property* findOwn(std::string_view name) const;

    // Adds the property, or replaces the one of the same name in place.
    void set(Property property);

    // Numbers and texts of value i of a property (own or template); nullopt or null when the
    // property is missing, has fewer values or holds another type.
    std::optional<double> number(std::string_view name, std::size_t i = 0) const;
    std::optional<std::int64_t> integer(std::string_view name, std::size_t i = 0) const;
    const std::string* text(std::string_view name, std::size_t i = 0) const;

    const std::vector<Property>& properties() const { return properties_; }
    bool empty() const { return properties_.empty(); }

    // The table a property missing here falls back to (an object's template).
    void setTemplate(std::shared_ptr<const PropertyTable> fallback) { template_ = std::move(fallback); }
    const PropertyTable* templateTable() const { return template_.get(); }

    // From the "P" children of a Properties70 record; false with a status text for a "P"
    // record whose first four values are not strings.
    static bool fromElement(const Element& properties70, PropertyTable& out, std::string& error);
    // The Properties70 record of the own properties.
    Element toElement() const;

    bool operator==(const PropertyTable& other) const { return properties_ == other.properties_; }

private:
    std::vector<Property> properties_;
    std::unordered_map<std::string, std::size_t> index_;
    std::shared_ptr<const PropertyTable> template_;
};

} // namespace qvnfbx
