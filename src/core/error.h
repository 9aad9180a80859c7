#pragma once
// Operations that can fail return Result<T>: the value or an Error with a
// message. Wrapping keeps the cause's text after a colon, so a log line reads
// "failed to load settings: open config.json: permission denied".
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace qv {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}

    const std::string& what() const { return message; }
    // A new error whose text is prefix + ": " + this error's text.
    Error Wrap(std::string_view prefix) const { return Error(fmt::format("{}: {}", prefix, message)); }
};

template <class T = void>
using Result = std::expected<T, Error>;

template <class... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// The text of errno as the C library gives it ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace qv
