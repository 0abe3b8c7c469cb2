#include "base/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

#include "base/errors.h"
#include "base/json_faults.h"

namespace lumivane {
namespace {

[[noreturn]] void wrong_type(JsonValue::Type wanted, JsonValue::Type got) {
    throw Fault(Fault::Kind::WrongType, std::string("в JSON ожидается ") + JsonValue::type_name(wanted) + ", а здесь " +
                                            JsonValue::type_name(got));
}

// Position of the first invalid UTF-8 sequence, or npos. Overlong forms, surrogates and
// code points above U+10FFFF are invalid.
std::size_t first_invalid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) { len = 3; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) { len = 3; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) { len = 4; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) { len = 4; hi = 0x8F; }
        else return i;
        if (i + len > n) return i;
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
        i += len;
    }
    return std::string_view::npos;
}

// The parser writes the C library's decimal separator into a number's text: a comma when the
// toolkit has set a Russian or German locale from the environment. The literal keeps the
// document's own point; every other character of a JSON number is a digit, a sign or an
// exponent mark.
std::string with_decimal_point(std::string literal) {
    for (char& c : literal)
        if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    return literal;
}

// Where the bracket that opens nesting level `level` (counted from 1) stands. The parser has
// accepted the text before it, so only strings need care: brackets inside them do not count.
std::size_t opening_of_level(std::string_view text, std::size_t level) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth == level) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

[[noreturn]] void too_deep(std::string_view text) {
    throw json_depth_fault(text, opening_of_level(text, JSON_MAX_DEPTH + 1), JSON_MAX_DEPTH);
}

// Builds JsonValue trees with an explicit stack, so nesting depth costs heap, not stack, and
// at most JSON_MAX_DEPTH frames of it.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(std::string_view text) : text_(text) {}
    JsonValue take_result() { return std::move(result_); }

    bool null() override { return add(JsonValue()); }
    bool boolean(bool value) override { return add(JsonValue::boolean(value)); }
    bool number_integer(number_integer_t value) override { return add_number(value); }
    bool number_unsigned(number_unsigned_t value) override { return add_number(value); }
    bool number_float(number_float_t, const string_t& literal) override {
        return add(JsonValue::number(with_decimal_point(literal)));
    }
    bool string(string_t& value) override { return add(JsonValue::string(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::object()); }
    bool key(string_t& name) override {
        stack_.back().pending_key = std::move(name);
        return true;
    }
    bool end_object() override {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        std::unordered_set<std::string_view> seen;
        for (const auto& member : frame.value.as_object())
            if (!seen.insert(member.first).second)
                throw InstallError("Повторяющийся ключ JSON: " + member.first);
        return add(std::move(frame.value));
    }
    bool start_array(std::size_t) override { return open(JsonValue::array()); }
    bool end_array() override {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(frame.value));
    }
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) override {
        throw json_syntax_fault(text_, position, last_token, ex.id, ex.what());
    }

private:
    struct Frame {
        JsonValue value;
        std::string pending_key;
    };

    template <typename Integer>
    bool add_number(Integer value) {
        // The SAX interface hands integers without their text; RFC 8259 integers have one
        // canonical spelling apart from "-0", which compares equal to 0 anyway.
        return add(JsonValue::number(std::to_string(value)));
    }

    bool open(JsonValue container) {
        if (stack_.size() == JSON_MAX_DEPTH) too_deep(text_);
        stack_.push_back(Frame{std::move(container), {}});
        return true;
    }

    bool add(JsonValue value);

    std::string_view text_;
    std::vector<Frame> stack_;
    JsonValue result_;
};

bool Builder::add(JsonValue value) {
    if (stack_.empty()) {
        result_ = std::move(value);
        return true;
    }
    Frame& top = stack_.back();
    // Containers are only appended to while they are open; their storage is ours to grow.
    if (top.value.is_array())
        top.value.as_array().push_back(std::move(value));
    else
        top.value.as_object().emplace_back(std::move(top.pending_key), std::move(value));
    return true;
}

bool is_integer_text(const std::string& literal) {
    return literal.find_first_of(".eE") == std::string::npos;
}

// A number literal's exact value: its sign, its significant digits without leading or
// trailing zeros, and the power of ten of the last of them. Zero has no digits and no sign.
struct Decimal {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
    bool operator==(const Decimal&) const = default;
};

// An exponent's value, held to at most 10^15 either way: far beyond any number a document
// here means, and small enough that adding the digit count cannot overflow.
std::int64_t exponent_of(std::string_view text) {
    constexpr std::int64_t LIMIT = 1'000'000'000'000'000;
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    std::int64_t value = 0;
    for (const char c : text) value = std::min(LIMIT, value * 10 + (c - '0'));
    return negative ? -value : value;
}

Decimal decimal_of(std::string_view literal) {
    Decimal d;
    if (!literal.empty() && literal.front() == '-') {
        d.negative = true;
        literal.remove_prefix(1);
    }
    if (const auto mark = literal.find_first_of("eE"); mark != std::string_view::npos) {
        d.exponent = exponent_of(literal.substr(mark + 1));
        literal = literal.substr(0, mark);
    }
    bool fraction = false;
    for (const char c : literal) {
        if (c == '.') {
            fraction = true;
        } else {
            d.digits += c;
            if (fraction) --d.exponent;
        }
    }
    d.digits.erase(0, std::min(d.digits.find_first_not_of('0'), d.digits.size()));
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exponent;
    }
    if (d.digits.empty()) return Decimal{};
    return d;
}

// Numbers are equal when their exact values are: no rounding through a floating-point type,
// and nothing read through the C library, whose locale may want a comma.
bool numbers_equal(const std::string& a, const std::string& b) { return decimal_of(a) == decimal_of(b); }

// Moves every child container out of `value` onto `pending`, so that destroying `value`
// afterwards never recurses.
void detach_children(JsonValue& value, std::vector<JsonValue>& pending);

}  // namespace

const char* JsonValue::type_name(Type type) {
    switch (type) {
        case Type::Null: return "null";
        case Type::Boolean: return "логическое значение";
        case Type::Number: return "число";
        case Type::String: return "текст";
        case Type::Array: return "массив";
        case Type::Object: return "объект";
    }
    return "значение";
}

JsonValue JsonValue::boolean(bool value) {
    JsonValue v;
    v.data_ = value;
    return v;
}
JsonValue JsonValue::number(std::string literal) {
    JsonValue v;
    v.data_ = NumberValue{std::move(literal)};
    return v;
}
JsonValue JsonValue::number(std::int64_t value) { return number(std::to_string(value)); }
JsonValue JsonValue::string(std::string value) {
    JsonValue v;
    v.data_ = std::move(value);
    return v;
}
JsonValue JsonValue::array(Array items) {
    JsonValue v;
    v.data_ = std::move(items);
    return v;
}
JsonValue JsonValue::object(Object members) {
    JsonValue v;
    v.data_ = std::move(members);
    return v;
}

namespace {
// Only a container that holds values can make destruction recurse; empty ones stay where
// they are, so an array of many empty arrays is not held twice while it is destroyed.
bool holds_values(const JsonValue& value) {
    return (value.is_array() && !value.as_array().empty()) || (value.is_object() && !value.as_object().empty());
}

void detach_children(JsonValue& value, std::vector<JsonValue>& pending) {
    if (value.is_array()) {
        auto& items = value.as_array();
        for (auto& item : items)
            if (holds_values(item)) pending.push_back(std::move(item));
        items.clear();
    } else if (value.is_object()) {
        auto& members = value.as_object();
        for (auto& member : members)
            if (holds_values(member.second)) pending.push_back(std::move(member.second));
        members.clear();
    }
}
}  // namespace

JsonValue::~JsonValue() {
    if (!is_array() && !is_object()) return;
    std::vector<JsonValue> pending;
    detach_children(*this, pending);
    while (!pending.empty()) {
        JsonValue next = std::move(pending.back());
        pending.pop_back();
        detach_children(next, pending);
    }
}

JsonValue::JsonValue(const JsonValue& other) {
    // Copies iteratively: each container is first copied shallowly (its scalar members
    // and empty placeholders for nested containers), then the placeholders are filled.
    struct Job {
        const JsonValue* from;
        JsonValue* to;
    };
    std::vector<Job> jobs{{&other, this}};
    while (!jobs.empty()) {
        Job job = jobs.back();
        jobs.pop_back();
        const JsonValue& from = *job.from;
        JsonValue& to = *job.to;
        if (from.is_array()) {
            to.data_ = Array(from.as_array().size());
            auto& items = std::get<Array>(to.data_);
            for (std::size_t i = 0; i < items.size(); ++i) jobs.push_back({&from.as_array()[i], &items[i]});
        } else if (from.is_object()) {
            to.data_ = Object(from.as_object().size());
            auto& members = std::get<Object>(to.data_);
            for (std::size_t i = 0; i < members.size(); ++i) {
                members[i].first = from.as_object()[i].first;
                jobs.push_back({&from.as_object()[i].second, &members[i].second});
            }
        } else {
            to.data_ = from.data_;
        }
    }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) *this = JsonValue(other);
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        JsonValue old(std::move(*this));  // destroyed iteratively at scope end
        data_ = std::move(other.data_);
    }
    return *this;
}

bool JsonValue::as_boolean() const {
    if (!is_boolean()) wrong_type(Type::Boolean, type());
    return std::get<bool>(data_);
}
const std::string& JsonValue::as_string() const {
    if (!is_string()) wrong_type(Type::String, type());
    return std::get<std::string>(data_);
}
const JsonValue::Array& JsonValue::as_array() const {
    if (!is_array()) wrong_type(Type::Array, type());
    return std::get<Array>(data_);
}
const JsonValue::Object& JsonValue::as_object() const {
    if (!is_object()) wrong_type(Type::Object, type());
    return std::get<Object>(data_);
}
JsonValue::Array& JsonValue::as_array() {
    if (!is_array()) wrong_type(Type::Array, type());
    return std::get<Array>(data_);
}
JsonValue::Object& JsonValue::as_object() {
    if (!is_object()) wrong_type(Type::Object, type());
    return std::get<Object>(data_);
}
const JsonValue* JsonValue::find(std::string_view name) const {
    for (const auto& member : as_object())
        if (member.first == name) return &member.second;
    return nullptr;
}
const JsonValue& JsonValue::at(std::string_view name) const {
    if (const JsonValue* value = find(name)) return *value;
    throw Fault::missing_key(std::string(name));
}
const std::string& JsonValue::number_literal() const {
    if (!is_number()) wrong_type(Type::Number, type());
    return std::get<NumberValue>(data_).literal;
}
bool JsonValue::is_integer_literal() const { return is_number() && is_integer_text(number_literal()); }
double JsonValue::as_double() const {
    // from_chars reads the document's '.' whatever the C library's locale says.
    const std::string& literal = number_literal();
    double value = 0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec == std::errc::result_out_of_range) {
        // Beyond a double's range: too large reads as infinity, too small as zero.
        const Decimal exact = decimal_of(literal);
        const bool large = exact.exponent + static_cast<std::int64_t>(exact.digits.size()) > 0;
        value = std::copysign(large ? HUGE_VAL : 0.0, exact.negative ? -1.0 : 1.0);
    }
    return value;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    std::vector<std::pair<const JsonValue*, const JsonValue*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->type() != y->type()) return false;
        switch (x->type()) {
            case JsonValue::Type::Null: break;
            case JsonValue::Type::Boolean:
                if (x->as_boolean() != y->as_boolean()) return false;
                break;
            case JsonValue::Type::Number:
                if (!numbers_equal(x->number_literal(), y->number_literal())) return false;
                break;
            case JsonValue::Type::String:
                if (x->as_string() != y->as_string()) return false;
                break;
            case JsonValue::Type::Array: {
                const auto& xs = x->as_array();
                const auto& ys = y->as_array();
                if (xs.size() != ys.size()) return false;
                for (std::size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
                break;
            }
            case JsonValue::Type::Object: {
                const auto& xs = x->as_object();
                const auto& ys = y->as_object();
                if (xs.size() != ys.size()) return false;
                // Names are unique within an object (the reader guarantees it).
                for (const auto& member : xs) {
                    const JsonValue* other = y->find(member.first);
                    if (!other) return false;
                    pending.emplace_back(&member.second, other);
                }
                break;
            }
        }
    }
    return true;
}

JsonValue read_json(std::string_view data) {
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    std::size_t skipped = 0;
    if (data.substr(0, 3) == bom) {
        data.remove_prefix(3);
        skipped = 3;
    }
    if (auto bad = first_invalid_utf8(data); bad != std::string_view::npos)
        throw Fault(Fault::Kind::Malformed, "неверный UTF-8 в байте " + std::to_string(bad + skipped));
    // The parser would silently skip a second mark; only one is allowed.
    if (data.substr(0, 3) == bom)
        throw Fault(Fault::Kind::Malformed, "неверный JSON: вторая метка порядка байтов (BOM) в байте 3");
    Builder builder(data);
    nlohmann::json::sax_parse(data.begin(), data.end(), &builder, nlohmann::json::input_format_t::json, true, false);
    return builder.take_result();
}

}  // namespace lumivane
