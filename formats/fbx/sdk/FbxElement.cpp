#include "formats/fbx/sdk/FbxElement.h"

#include <type_traits>

namespace qvnfbx {

std::optional<std::int64_t> integerOf(const Value& value)
{
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_integral_v<T>)
                return static_cast<std::int64_t>(v);
            else
                return std::nullopt;
        },
        value);
}

std::optional<double> numberOf(const Value& value)
{
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T>)
                return static_cast<double>(v);
            else
                return std::nullopt;
        },
        value);
}

const std::string* stringOf(const Value& value) { return std::get_if<std::string>(&value); }

std::size_t elementCount(const Value& value)
{
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T>)
                return 0;
            else if constexpr (std::is_same_v<T, RawBytes>)
                return v.bytes.size();
            else if constexpr (std::is_same_v<T, BoolArray> || std::is_same_v<T, ByteArray>)
                return v.values.size();
            else
                return v.size();
        },
        value);
}

const Element* Element::child(std::string_view childName) const
{
    for (const Element& c : children) {
        if (c.name == childName)
            return &c;
    }
    return nullptr;
}

Element* Element::child(std::string_view childName)
{
    return const_cast<Element*>(static_cast<const Element&>(*this).child(childName));
}

Element& Element::add(std::string childName, std::vector<Value> childValues)
{
    children.push_back(Element{std::move(childName), std::move(childValues), {}});
    return children.back();
}

} // namespace qvnfbx
