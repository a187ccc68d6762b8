#pragma once

#include "app/Pipeline.h"

#include <ostream>
#include <string>
#include <vector>

namespace qvnx {

// Whether a command-line token is a number: the classic-locale extraction of a double
// consumes all of it and it does not end in "+", "-", "e" or "E"; or, in any letter case and
// optionally signed, it is "inf", "infinity", "nan" or "nan(" ... ")". Such tokens are values,
// never options, so "-0.25" can follow "--set key".
bool isNumericToken(const std::string& token);

// Parses the arguments after the program path with the option table. Occurrences of
// write_config, write_metrics and write_info without a value take their implicit text as a
// value. The command-line library's errors (an undeclared or ambiguous option, a missing
// value) are thrown as std::exception with the library's text.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The help text: usage, example, documentation address and both option groups.
void printHelp(std::ostream& out, const std::string& program);

} // namespace qvnx
