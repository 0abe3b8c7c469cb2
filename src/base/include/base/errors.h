#pragma once
// The two failure kinds a user sees, and the lower-level faults that operations replace
// with one of their own messages.
#include <stdexcept>
#include <string>

namespace lumivane {

// A failure whose message is the complete Russian sentence shown to the user unchanged.
class InstallError : public std::runtime_error {
public:
    explicit InstallError(const std::string& message) : std::runtime_error(message) {}
};

// A lower-level fault. Its description says what failed and where; it is never shown alone.
// It shares no base with InstallError other than std::exception's runtime_error, so a
// handler for Fault never catches an InstallError.
class Fault : public std::runtime_error {
public:
    enum class Kind {
        FileSystem,  // a file or folder that cannot be found, resolved, examined or read
        Malformed,   // bytes that are not valid UTF-8/ASCII, or text that is not JSON
        MissingKey,  // a required member or table entry is absent; description is 'name'
        WrongType,   // a JSON value of another kind than needed
        Unpack,      // a fixed-width number read past the end of a byte string
    };
    Fault(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

    static Fault missing_key(const std::string& name) { return Fault(Kind::MissingKey, "'" + name + "'"); }

private:
    Kind kind_;
};

}  // namespace lumivane
