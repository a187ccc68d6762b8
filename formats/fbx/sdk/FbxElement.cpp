/*
 * Gets typed values out of the Value variant and finds or appends the child records of an Element.
 * integerOf, numberOf and stringOf serve single values, while the indexed and copying functions go
 * through withArrayElements, which hides how each array type stores its elements. A value of the
 * wrong type gives an empty optional, null or false, so callers can test and choose their own
 * fallback.
 */
#include "formats/fbx/sdk/FbxElement.h"

#include <limits>
#include <type_traits>

namespace qvnfbx {

std::optional<std::int64_t> integerOf(const Value& value)
{
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            // Floating-point values are refused, not rounded: a double 3.0 gives nothing here,
            // though numberOf accepts it.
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

// Single numbers count as 0 elements, while a string counts its characters.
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

namespace {

// Calls f with the element vector of an array value; false for any other value.
template <typename F>
bool withArrayElements(const Value& value, F&& f)
{
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            // These two types wrap their vector in a member, so that is what f receives; the
            // remaining array types are passed as they are.
            if constexpr (std::is_same_v<T, BoolArray> || std::is_same_v<T, ByteArray>) {
                f(v.values);
                return true;
            } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                                 std::is_same_v<T, RawBytes>) {
                return false;
            } else {
                f(v);
                return true;
            }
        },
        value);
}

} // namespace

std::optional<double> numberAt(const Value& value, std::size_t i)
{
    std::optional<double> out;
    // The return value is not needed: for a value that is no array the lambda does not run, and
    // out stays empty as for an index past the end.
    withArrayElements(value, [&](const auto& elements) {
        if (i < elements.size())
            out = static_cast<double>(elements[i]);
    });
    return out;
}

std::optional<std::int64_t> integerAt(const Value& value, std::size_t i)
{
    std::optional<std::int64_t> out;
    withArrayElements(value, [&](const auto& elements) {
        if (i >= elements.size())
            return;
        using E = std::decay_t<decltype(elements[i])>;
        if constexpr (std::is_floating_point_v<E>) {
            const double d = elements[i];
            // The limit lies just under 2^63, about 9.22e18, so the cast cannot overflow. NaN
            // fails both comparisons and gives nothing; 2.7 becomes 2.
            if (d >= -9.2e18 && d <= 9.2e18)
                out = static_cast<std::int64_t>(d);
        } else {
            out = static_cast<std::int64_t>(elements[i]);
        }
    });
    return out;
}

bool copyAsDoubles(const Value& value, std::vector<double>& out)
{
    return withArrayElements(value, [&](const auto& elements) { out.assign(elements.begin(), elements.end()); });
}

// All or nothing: one element that does not fit makes the copy fail, and out is then empty, not
// partly filled.
bool copyAsInt32(const Value& value, std::vector<std::int32_t>& out)
{
    bool fits = true;
    const bool isArray = withArrayElements(value, [&](const auto& elements) {
        out.resize(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const auto e = elements[i];
            const bool inRange =
                e >= std::numeric_limits<std::int32_t>::min() && e <= std::numeric_limits<std::int32_t>::max();
            // Casting there and back detects fractions: 2.5 becomes 2 and no longer matches, while
            // 3.0 passes.
            if (!inRange || static_cast<decltype(e)>(static_cast<std::int32_t>(e)) != e) {
                fits = false;
                return;
            }
            out[i] = static_cast<std::int32_t>(e);
        }
    });
    if (!isArray || !fits)
        out.clear();
    return isArray && fits;
}

// When several children share the name, the first one is returned.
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

// The reference holds only until another child is added to the same element.
Element& Element::add(std::string childName, std::vector<Value> childValues)
{
    children.push_back(Element{std::move(childName), std::move(childValues), {}});
    return children.back();
}

} // namespace qvnfbx
