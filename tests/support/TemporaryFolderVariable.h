#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qvntest {

// Points TMPDIR at another folder for the lifetime of the object and puts the old value
// (or its absence) back afterwards.
class TemporaryFolderVariable {
public:
    explicit TemporaryFolderVariable(const std::string& folder)
    {
        if (const char* previous = std::getenv("TMPDIR"))
            previous_ = previous;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderVariable()
    {
        if (previous_)
            setenv("TMPDIR", previous_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TemporaryFolderVariable(const TemporaryFolderVariable&) = delete;
    TemporaryFolderVariable& operator=(const TemporaryFolderVariable&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace qvntest
