#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

namespace qvnio::json {

// A text that is not JSON, or is nested too deeply, or has text after its value.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The output stream failed while JSON text was written to it.
class SerializationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Codes of the conversion category; the values are part of the error codes we report.
enum class ConvErrc {
    conversionFailed = 1, // "Unable to convert into the provided type"
    notVariant,           // "Cannot convert to std::variant"
    notVector,            // "Cannot convert to vector"
};

// The category of ConvErrc; its name() is "jsoncons/convert".
const std::error_category& convCategory() noexcept;

std::error_code make_error_code(ConvErrc code) noexcept;

// A JSON value that does not have the shape of the type it is read as.
// Without a text, what() is the code's message; with one, it is text + ": " + message,
// as in "Not a qvnx::settings::SExport: Unable to convert into the provided type".
class ConvError : public std::system_error {
public:
    explicit ConvError(ConvErrc code);
    ConvError(ConvErrc code, const std::string& text);
};

// A JSON primitive that does not convert to the requested C++ type. Base fixes the
// standard exception family the error belongs to; the texts in use are below.
template <class Base>
class JsonRuntimeError : public Base {
    static_assert(std::is_base_of_v<std::exception, Base>);

public:
    explicit JsonRuntimeError(const std::string& text) : Base(text) {}
    explicit JsonRuntimeError(const char* text) : Base(text) {}
};

// Texts of the primitive conversion errors, with the Base each is raised over.
inline constexpr const char* kNotABool = "Not a bool";                                  // std::domain_error
inline constexpr const char* kNotAnInteger = "Not an integer";                          // std::domain_error
inline constexpr const char* kIntegerOverflow = "Integer overflow";                     // std::runtime_error
inline constexpr const char* kInvalidDigit = "Invalid digit";                           // std::runtime_error
inline constexpr const char* kInvalidNumber = "Invalid number";                         // std::runtime_error
inline constexpr const char* kNotADouble = "Not a double";                              // std::invalid_argument
inline constexpr const char* kStringToDoubleFailed = "Convert string to double failed"; // std::invalid_argument

} // namespace qvnio::json

template <>
struct std::is_error_code_enum<qvnio::json::ConvErrc> : std::true_type {
};
