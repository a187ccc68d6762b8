#include "formats/fbx/sdk/FbxPropertyTable.h"

namespace qvnfbx {

const Property* PropertyTable::findOwn(std::string_view name) const
{
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &properties_[it->second];
}

const Property* PropertyTable::find(std::string_view name) const
{
    if (const Property* own = findOwn(name))
        return own;
    return template_ ? template_->find(name) : nullptr;
}

void PropertyTable::set(Property property)
{
    const auto it = index_.find(property.name);
    if (it != index_.end()) {
        properties_[it->second] = std::move(property);
        return;
    }
    index_.emplace(property.name, properties_.size());
    properties_.push_back(std::move(property));
}

std::optional<double> PropertyTable::number(std::string_view name, std::size_t i) const
{
    const Property* property = find(name);
    const Value* value = property ? property->value(i) : nullptr;
    return value ? numberOf(*value) : std::nullopt;
}

std::optional<std::int64_t> PropertyTable::integer(std::string_view name, std::size_t i) const
{
    const Property* property = find(name);
    const Value* value = property ? property->value(i) : nullptr;
    return value ? integerOf(*value) : std::nullopt;
}

const std::string* PropertyTable::text(std::string_view name, std::size_t i) const
{
    const Property* property = find(name);
    const Value* value = property ? property->value(i) : nullptr;
    return value ? stringOf(*value) : nullptr;
}

bool PropertyTable::fromElement(const Element& properties70, PropertyTable& out, std::string& error)
{
    out = PropertyTable{};
    for (const Element& p : properties70.children) {
        if (p.name != "P")
            continue;
        Property property;
        std::string* fields[4] = {&property.name, &property.type, &property.label, &property.flags};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string* field = p.value(i) ? stringOf(*p.value(i)) : nullptr;
            if (!field) {
                error = "property record without its name, type, label and flags";
                return false;
            }
            *fields[i] = *field;
        }
        property.values.assign(p.values.begin() + 4, p.values.end());
        out.set(std::move(property));
    }
    return true;
}

Element PropertyTable::toElement() const
{
    Element properties70{"Properties70", {}, {}};
    properties70.children.reserve(properties_.size());
    for (const Property& property : properties_) {
        Element& p = properties70.add("P", {property.name, property.type, property.label, property.flags});
        p.values.insert(p.values.end(), property.values.begin(), property.values.end());
    }
    return properties70;
}

} // namespace qvnfbx
