#pragma once

#include "config/JsonTraits.h"
#include "config/json/Errors.h"
#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace bindingtest {

// Runs fn, which must throw the conversion error with `code` and exactly the text `what`.
template <class Fn>
void expectConvError(Fn fn, qvnio::json::ConvErrc code, const std::string& what, const std::string& label = {})
{
    try {
        fn();
        ADD_FAILURE() << label << ": no error, expected \"" << what << "\"";
    } catch (const qvnio::json::ConvError& error) {
        EXPECT_EQ(std::string(error.what()), what) << label;
        EXPECT_EQ(error.code(), make_error_code(code)) << label;
    } catch (const std::exception& error) {
        ADD_FAILURE() << label << ": wrong type " << typeid(error).name() << ": " << error.what();
    }
}

// Reads a settings type from a JSON text by its reader.
template <class T>
T read(const char* text)
{
    return qvnx::settings::JsonTraits<T>::as(qvnio::json::parse(text));
}

inline const std::string kUnable = ": Unable to convert into the provided type";

} // namespace bindingtest
