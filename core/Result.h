#pragma once

#include <string>

namespace qvn {

// Outcome of every fallible operation, returned by value.
// Codes: 0 success, 1 invalid or incomplete input met by the geometry layer or the
// cache reader, 4 failure with a message.
class Result {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kInvalidInput = 1;
    static constexpr int kFailure = 4;

    Result() = default;
    explicit Result(int code) : code_(code) {}
    Result(int code, std::string message) : code_(code), message_(std::move(message)) {}

    static Result failure(std::string message) { return Result(kFailure, std::move(message)); }

    int code() const { return code_; }
    bool ok() const { return code_ == kSuccess; }
    const char* message() const { return message_.c_str(); }
    const std::string& messageText() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }

private:
    int code_ = kSuccess;
    std::string message_;
};

} // namespace qvn
