#pragma once
// Strict JSON reading: UTF-8 only, a repeated member name in any object is a failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace lumivane {

// A JSON value. Objects keep their members in document order but compare equal
// regardless of it; numbers compare by value (1.0 == 1); true and false are not numbers.
// Destruction and comparison never recurse, so any depth is safe.
class JsonValue {
public:
    enum class Type { Null, Boolean, Number, String, Array, Object };
    using Member = std::pair<std::string, JsonValue>;
    using Array = std::vector<JsonValue>;
    using Object = std::vector<Member>;

    JsonValue() = default;  // null
    static JsonValue boolean(bool value);
    // `literal` is the number exactly as written in the document (RFC 8259 grammar).
    static JsonValue number(std::string literal);
    static JsonValue number(std::int64_t value);
    static JsonValue string(std::string value);
    static JsonValue array(Array items = {});
    static JsonValue object(Object members = {});

    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept = default;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_boolean() const { return type() == Type::Boolean; }
    bool is_number() const { return type() == Type::Number; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    // Accessors fail with a wrong-type fault for another kind of value, and `at(name)`
    // with a missing-key fault whose description is 'name'.
    bool as_boolean() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    const Object& as_object() const;
    Array& as_array();
    Object& as_object();
    const JsonValue& at(std::string_view name) const;
    const JsonValue* find(std::string_view name) const;  // nullptr when absent; wrong-type if not an object

    // Numbers: the literal as written; whether it was written as a plain integer
    // (no fraction, no exponent); and its value as a double.
    const std::string& number_literal() const;
    bool is_integer_literal() const;
    double as_double() const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);

    // Human-readable name of a kind, for fault descriptions.
    static const char* type_name(Type type);

private:
    struct NumberValue {
        std::string literal;
    };
    std::variant<std::monostate, bool, NumberValue, std::string, Array, Object> data_;
};

// Arrays and objects nest at most this deep in a document: far deeper than any document
// the installer reads, and low enough that a hostile one cannot make the reader hold a
// frame for every byte of it.
inline constexpr std::size_t JSON_MAX_DEPTH = 10000;

// Reads one complete JSON document held in memory. A leading UTF-8 byte-order mark is
// dropped once. Fails with InstallError "Повторяющийся ключ JSON: {name}" for a repeated
// member name, or with a Malformed fault for invalid UTF-8 (with the byte position) or
// invalid JSON, nesting deeper than JSON_MAX_DEPTH included (with line, column and
// character position). Numbers read the same whatever the C library's locale.
JsonValue read_json(std::string_view data);
inline JsonValue read_json(const Bytes& data) { return read_json(as_text(data)); }

}  // namespace lumivane
