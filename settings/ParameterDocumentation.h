#pragma once

#include <ostream>
#include <string>
#include <vector>

// The config metadata document: a JSON text listing, group by group, every parameter of the
// flat parameter store that is not hidden, with its kind, default, documented range and
// description. Every value is written verbatim (the built-in texts need no escaping).

namespace qvnx::parameters {

// The whole document for the current profile, built in memory. Needs buildDefaultProfile().
std::string writeConfigMetadata();

// Appends the block of one group: its entries (ids beginning with `key`, not hidden) in the
// kind order Flag, Int, Real, String, each kind in id order. A group without such entries
// gives its opening line, one empty line and "  }".
std::ostream& writeGroupMetadata(std::ostream& out, const std::string& title, const std::string& key);

// Replaces `parts` with the parts of `text` between commas, untrimmed; empty parts are kept
// ("" gives one empty part, "a,,b," gives "a", "", "b", ""). Always true.
bool splitCommaList(const std::string& text, std::vector<std::string>& parts);

} // namespace qvnx::parameters
