/*
 * Checks the JSON reader through read_json and the JsonValue it returns. It covers which documents
 * are refused and with which error, the exact Russian wording and character-based positions of
 * parse faults, value equality of numbers and containers, nesting limits, and the typed faults of
 * accessors. Most cases run through verdict, which folds every outcome into one string so that a
 * parameterized table can state the expected result beside the document. Number handling is also
 * run under CommaLocale, which sets a locale with a decimal comma, to show that reading and
 * comparing numbers give the same results there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "base/errors.h"
#include "base/json.h"
#include "support/comma_locale.h"

namespace lumivane {
namespace {

using Object = JsonValue::Object;
using testing::CommaLocale;

// Shorthands for expected values; num keeps the number as literal text, so num("42") is compared
// with what the reader makes of the document 42.
JsonValue text(const char* value) { return JsonValue::string(value); }
JsonValue num(const char* literal) { return JsonValue::number(literal); }

// Runs read_json and reports the outcome as one comparable string: "ok", "install: {message}"
// or "malformed: {description}".
std::string verdict(std::string_view document) {
    // InstallError is caught before Fault, so the repeated-name error keeps its own "install: "
    // prefix. A Fault of any kind other than Malformed is labelled instead of escaping, so an
    // unexpected kind fails the comparison rather than aborting the test.
    try {
        read_json(document);
        return "ok";
    } catch (const InstallError& error) {
        return std::string("install: ") + error.what();
    } catch (const Fault& fault) {
        return (fault.kind() == Fault::Kind::Malformed ? "malformed: " : "other fault: ") + fault.description();
    }
}

// The verdict without the fault's description.
std::string outcome(std::string_view document) {
    const std::string result = verdict(document);
    // Drops the parser's wording so table rows pin only the kind, while install messages stay
    // whole and are compared in full.
    return result.starts_with("malformed: ") ? "malformed" : result;
}

// One row of the rejection table; name becomes the test name, so it must stay unique and use only
// letters, digits and underscores, as gtest requires of parameter names.
struct RejectCase {
    const char* name;
    std::string document;
    std::string expected;
};
// Lets gtest show a failing parameter by its name instead of dumping its bytes.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }


class JsonRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(JsonRejects, GiveTheExpectedFailure) { EXPECT_EQ(outcome(GetParam().document), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonRejects,
    ::testing::Values(
        RejectCase{"RepeatedName", R"({"a":1,"a":1})", "install: Повторяющийся ключ JSON: a"},
        RejectCase{"RepeatedEscapedName", R"({"a":1,"\u0061":2})", "install: Повторяющийся ключ JSON: a"},
        RejectCase{"RepeatedNonAsciiName", R"({"ключ":1,"ключ":2})", "install: Повторяющийся ключ JSON: ключ"},
        RejectCase{"RepeatInNestedObject", R"({"o":{"k":1,"k":2}})", "install: Повторяющийся ключ JSON: k"},
        RejectCase{"InnerObjectClosesFirst", R"({"a":{"b":1,"b":2},"a":3})", "install: Повторяющийся ключ JSON: b"},
        RejectCase{"EarlierSiblingFirst", R"([{"x":1,"x":2},{"y":1,"y":2}])", "install: Повторяющийся ключ JSON: x"},
        RejectCase{"RepeatInsideArrayInObject", R"({"l":[{"z":0,"z":0}]})", "install: Повторяющийся ключ JSON: z"},
        RejectCase{"SyntaxBeforeCloseWins", R"({"a":1,"a":2)", "malformed"},
        RejectCase{"ClosedRepeatBeforeLaterSyntaxFault", R"([{"a":1,"a":2}, nonsense])",
                   "install: Повторяющийся ключ JSON: a"},
        RejectCase{"Empty", "", "malformed"},
        RejectCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", "malformed"},
        RejectCase{"TwoByteOrderMarks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", "malformed"},
        RejectCase{"TrailingValue", "{} {}", "malformed"},
        RejectCase{"TrailingComma", R"({"a":1,})", "malformed"},
        RejectCase{"InvalidUtf8InString", "{\"a\":\"\xC3\x28\"}", "malformed"},
        RejectCase{"OverlongUtf8", "{\"a\":\"\xC0\xAF\"}", "malformed"},
        RejectCase{"EncodedSurrogate", "{\"a\":\"\xED\xA0\x80\"}", "malformed"},
        RejectCase{"Utf16ByteOrderMark", "\xFF\xFE{}", "malformed"},
        RejectCase{"NotANumberWord", "NaN", "malformed"},
        RejectCase{"SingleQuotes", "{'a':1}", "malformed"}),
    [](const auto& info) { return info.param.name; });

// Members come back as name/value pairs in document order, so b stays first although a sorts
// before it; the single leading byte order mark is skipped.
TEST(Json, ReadsObjectsInDocumentOrderBehindOneByteOrderMark) {
    const JsonValue value = read_json("\xEF\xBB\xBF{\"b\":true,\"a\":[1,2.5,\"t\",null]}");
    const auto& members = value.as_object();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "b");
    EXPECT_EQ(members[1].first, "a");
    EXPECT_TRUE(members[0].second.as_boolean());
    const auto& items = members[1].second.as_array();
    ASSERT_EQ(items.size(), 4u);
    // 2.5 is checked through number_literal, so the value keeps exactly the characters the
    // document wrote.
    EXPECT_EQ(items[1].number_literal(), "2.5");
    EXPECT_EQ(items[2].as_string(), "t");
    EXPECT_TRUE(items[3].is_null());
}

// Repeats are looked for within one object only: the same name in sibling objects or at each
// nesting level is accepted.
TEST(Json, SameNameInDifferentObjectsIsAllowed) {
    EXPECT_EQ(outcome(R"([{"x":1},{"x":2}])"), "ok");
    EXPECT_EQ(outcome(R"({"x":{"x":{"x":1}}})"), "ok");
}

// The top level may be a value of any kind, not only an object or array, and whitespace around it
// is skipped.
TEST(Json, TopValueOfAnyKindIsReturned) {
    EXPECT_EQ(read_json("42"), num("42"));
    EXPECT_EQ(read_json(" \"t\" "), text("t"));
    EXPECT_TRUE(read_json("[]").is_array());
    EXPECT_TRUE(read_json("null").is_null());
}

TEST(Json, MalformedDescriptionsSayWhere) {
    try {
        read_json("{\n  \"a\": trux\n}");
        FAIL() << "accepted";
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.kind(), Fault::Kind::Malformed);
        EXPECT_NE(fault.description().find("строке 2"), std::string::npos) << fault.description();
        EXPECT_NE(fault.description().find("символ"), std::string::npos) << fault.description();
    }
    try {
        read_json("\xEF\xBB\xBF{\"a\":\"ok\xFF\"}");
        FAIL() << "accepted";
    } catch (const Fault& fault) {
        // This offset counts bytes from the very start, byte order mark included: the three mark
        // bytes take 0 to 2, {"a":"ok takes 3 to 10, so the stray byte is byte 11.
        EXPECT_EQ(fault.description(), "неверный UTF-8 в байте 11");
    }
}

// The parser's complaints in Russian, placed by line, column and character counted in
// characters (a Cyrillic letter is one), with an excerpt that never ends inside a character.
TEST(Json, MalformedDescriptionsAreOursAndCountCharacters) {
    // An opening quote and 40 Cyrillic letters make 41 characters with no closing quote, so the
    // reader meets the end at column 42 and the excerpt shows only the last 30 letters behind an
    // ellipsis.
    const std::string long_text = "\"" + [] {
        std::string letters;
        for (int i = 0; i < 40; ++i) letters += "д";
        return letters;
    }();
    std::string last_thirty;
    for (int i = 0; i < 30; ++i) last_thirty += "д";
    struct Case {
        const char* name;
        std::string document;
        std::string description;
    };
    const Case cases[] = {
        {"invalid literal", R"({"a": trux})", "строке 1, столбце 10: неверное значение «trux» (символ 10)"},
        {"a Cyrillic name before the fault", R"({"имя": trux})", "строке 1, столбце 12: неверное значение «trux» (символ 12)"},
        {"a Cyrillic letter where a value belongs", R"({"a": тру})", "строке 1, столбце 7: неверное значение «т» (символ 7)"},
        {"a word cut by the end of the text", "tru", "строке 1, столбце 4: неверное значение «tru» (символ 4)"},
        {"unexpected end", R"({"a": 1)", "строке 1, столбце 8: неожиданный конец документа, ожидается «,» или «}» (символ 8)"},
        {"more after the value", "[1] 2", "строке 1, столбце 5: после конца значения стоит ещё число «2» (символ 5)"},
        {"a letter cut by the parser is shown whole", "[-ж]", "строке 1, столбце 3: неверное число «-ж»: после «-» нужна цифра (символ 3)"},
        {"an exponent without its digits", "[1e]", "строке 1, столбце 4: неверное число «1e]»: после e нужен знак или цифра (символ 4)"},
        {"number overflow", R"({"a": 1e999})", "строке 1, столбце 11: число вне допустимого диапазона: «1e999» (символ 11)"},
        {"control character", "{\"a\": \"x\ny\"}",
         "строке 1, столбце 9: в тексте управляющий символ U+000A без экранирования (символ 9)"},
        {"missing closing quote", R"({"a": "abc)", "строке 1, столбце 11: текст не закрыт кавычкой: «\"abc» (символ 11)"},
        {"a long text keeps its end", long_text,
         "строке 1, столбце 42: текст не закрыт кавычкой: «…" + last_thirty + "» (символ 42)"},
        {"the place on a later line", "{\n\"имя\" 1}",
         "строке 2, столбце 7: ожидается «:», а стоит число «1» (символ 9)"},
    };
    // SCOPED_TRACE attaches the row name to any failure in this pass, since all rows share one
    // test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.document), "malformed: неверный JSON: ошибка разбора в " + c.description);
    }
}

struct EqualityCase {
    const char* a;
    const char* b;
    bool equal;
};

// Numbers compare by value, not by text: 1, 1.0 and 1e0 are equal, and so are -0 and 0. The
// 30-digit numbers go far past the roughly 17 significant digits a double holds, so the last pair
// would round to the same double; expecting them unequal requires an exact decimal comparison.
// Objects compare regardless of member order, arrays by position, and values of different kinds
// never match.
constexpr EqualityCase EQUALITY_CASES[] = {
    {"1", "1.0", true},
    {"1", "1e0", true},
    {"-0", "0", true},
    {"0.0", "-0.0", true},
    {"100", "1e2", true},
    {"100", "1E+2", true},
    {"0.01", "1e-2", true},
    {"1.5", "1.50", true},
    {"1.5", "15e-1", true},
    {"1.5", "1", false},
    {"1.5", "1.7", false},
    {"-1.5", "1.5", false},
    {"1", "2", false},
    {"true", "1", false},
    {"false", "0", false},
    {"\"1\"", "1", false},
    {"null", "false", false},
    {"123456789012345678901234567890", "123456789012345678901234567890", true},
    {"123456789012345678901234567890", "123456789012345678901234567891", false},
    {"123456789012345678901234567890", "1.2345678901234567890123456789e29", true},
    {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1.0})", true},
    {R"({"a":1})", R"({"a":1,"b":2})", false},
    {"[1,2]", "[2,1]", false},
    {R"({"a":{}})", R"({"a":[]})", false},
};
// Prints both documents, since an equality row has no name.
void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.a << " vs " << c.b; }

// Each pair in the C locale and in a comma locale: the toolkit sets the locale from the
// environment, and numbers must not change their value with it.
using EqualityRun = std::tuple<EqualityCase, bool>;

class JsonEquality : public ::testing::TestWithParam<EqualityRun> {};

// The locale sits in an optional so that it is set only in the comma-locale half of the runs and
// lives until the end of the test body.
TEST_P(JsonEquality, ComparesByValue) {
    const auto& [pair, comma_locale] = GetParam();
    std::optional<CommaLocale> locale;
    if (comma_locale) locale.emplace();
    EXPECT_EQ(read_json(pair.a) == read_json(pair.b), pair.equal) << pair.a << " vs " << pair.b;
}

// Combine runs every pair with false and true; the name uses the index because the documents hold
// characters gtest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Pairs, JsonEquality,
                         ::testing::Combine(::testing::ValuesIn(EQUALITY_CASES), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<EqualityRun>& info) {
                             return std::to_string(info.index) +
                                    (std::get<1>(info.param) ? "_CommaLocale" : "_CLocale");
                         });

// While the comma locale is set, number_literal still gives the document's point and the
// exponent's original case, and as_double still gives 2.5 and -0.0025. Only 7, with no point or
// exponent, counts as an integer literal.
TEST(Json, NumberLiteralsKeepTheDocumentsPointUnderACommaLocale) {
    CommaLocale locale;
    const JsonValue value = read_json("[2.5, -0.25E-2, 1e3, 7]");
    const auto& items = value.as_array();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].number_literal(), "2.5");
    EXPECT_EQ(items[1].number_literal(), "-0.25E-2");
    EXPECT_EQ(items[2].number_literal(), "1e3");
    EXPECT_EQ(items[3].number_literal(), "7");
    EXPECT_FALSE(items[0].is_integer_literal());
    EXPECT_TRUE(items[3].is_integer_literal());
    EXPECT_EQ(items[0].as_double(), 2.5);
    EXPECT_EQ(items[1].as_double(), -0.0025);
}

// Values built in code may nest deeper than any document may: copying, comparing and
// destroying them still use the heap, not the stack.
TEST(Json, DeepValuesNeitherCrashNorRecurse) {
    // Far deeper than the reader allows for documents; each pass wraps the previous value as the
    // only item of a new array, built directly through JsonValue::array.
    constexpr int depth = 400000;
    JsonValue nested = JsonValue::array();
    for (int i = 0; i < depth; ++i) {
        JsonValue::Array items;
        items.push_back(std::move(nested));
        nested = JsonValue::array(std::move(items));
    }
    JsonValue copy = nested;
    EXPECT_TRUE(copy == nested);
    // Adds a second item three levels down in the copy only; the comparison turning false shows
    // that the copy does not share the nested arrays with the original.
    copy.as_array()[0].as_array()[0].as_array().push_back(JsonValue());
    EXPECT_FALSE(copy == nested);
}

// Reserves once for the whole result; times 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Builds the exact depth-fault verdict; its text names 10 000 levels, so these rows pass only
// while JSON_MAX_DEPTH is 10000.
std::string too_deep_at(std::size_t line, std::size_t column, std::size_t character) {
    return "malformed: неверный JSON: ошибка разбора в строке " + std::to_string(line) + ", столбце " +
           std::to_string(column) + ": вложенность превышает 10\u00A0000 уровней (символ " +
           std::to_string(character) + ")";
}

struct DepthCase {
    const char* name;
    // Made when the case runs, so that the 8 MiB case costs nothing to the other tests' processes.
    std::function<std::string()> document;
    std::string expected;  // the verdict, or its beginning where the rest is the parser's own wording
};
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

// Only the first expected.size() characters of the verdict are compared, so a shorter expected
// text works as a prefix test.
TEST_P(JsonDepth, IsBoundedAndTheFaultSaysWhere) {
    const std::string result = verdict(GetParam().document());
    EXPECT_EQ(result.substr(0, GetParam().expected.size()), GetParam().expected) << result;
}

// Rows at exactly LIMIT must pass and rows at LIMIT + 1 must fail. The prefix of
// BracketsInTextDoNotCount (an open array, an open object and a member name holding brackets and
// an escaped quote) is 11 characters and opens only two levels. Its LIMIT - 1 brackets then reach
// level LIMIT + 1 at column 11 + LIMIT - 1.
constexpr std::size_t LIMIT = JSON_MAX_DEPTH;

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonDepth,
    ::testing::Values(
        DepthCase{"ArraysAtTheLimit", [] { return repeat("[", LIMIT) + repeat("]", LIMIT); }, "ok"},
        DepthCase{"ObjectsAtTheLimit", [] { return repeat("{\"a\":", LIMIT) + "1" + repeat("}", LIMIT); }, "ok"},
        DepthCase{"ArraysOneDeeper", [] { return repeat("[", LIMIT + 1) + repeat("]", LIMIT + 1); },
                  too_deep_at(1, LIMIT + 1, LIMIT + 1)},
        DepthCase{"ObjectsOneDeeper", [] { return repeat("{\"a\":", LIMIT + 1) + "1" + repeat("}", LIMIT + 1); },
                  too_deep_at(1, 5 * LIMIT + 1, 5 * LIMIT + 1)},
        DepthCase{"EightMebibytesOfOpeningBrackets", [] { return std::string(8u << 20, '['); }, too_deep_at(1, LIMIT + 1, LIMIT + 1)},
        DepthCase{"PositionOnALaterLine", [] { return "\n \n" + repeat("[", LIMIT + 1); }, too_deep_at(3, LIMIT + 1, LIMIT + 4)},
        // Brackets and an escaped quote inside a member name are text, not nesting.
        DepthCase{"BracketsInTextDoNotCount", [] { return "[{\"]]\\\"[{\":" + repeat("[", LIMIT - 1); },
                  too_deep_at(1, 11 + LIMIT - 1, 11 + LIMIT - 1)},
        DepthCase{"BracketsInTextAtTheLimit",
                  [] { return "[\"[[[[\"," + repeat("[", LIMIT - 1) + repeat("]", LIMIT - 1) + "]"; }, "ok"},
        // The limit is met where the reader gets to it: what the document held before comes first.
        DepthCase{"RepeatedNameClosedBefore", [] { return R"([{"a":1,"a":2},)" + repeat("[", LIMIT); },
                  "install: Повторяющийся ключ JSON: a"},
        DepthCase{"SyntaxFaultBefore", [] { return "[nonsense," + repeat("[", LIMIT + 1); },
                  "malformed: неверный JSON: ошибка разбора в строке 1, столбце 3: неверное значение «no» (символ 3)"}),
    [](const auto& info) { return info.param.name; });

// at on an absent name raises a MissingKey Fault whose description is the quoted name. Wrong-kind
// accessors, and at on an array, also raise Fault. is_integer_literal follows the literal's form,
// not its value: 1.0 and 1e3 are whole numbers but not integer literals.
TEST(Json, AccessorsRaiseTypedFaults) {
    const JsonValue value = read_json(R"({"n":1,"t":"x"})");
    try {
        value.at("missing");
        FAIL();
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.kind(), Fault::Kind::MissingKey);
        EXPECT_EQ(fault.description(), "'missing'");
    }
    EXPECT_THROW(value.at("n").as_string(), Fault);
    EXPECT_THROW(value.at("t").as_double(), Fault);
    EXPECT_THROW(read_json("[1]").at("x"), Fault);
    EXPECT_TRUE(value.at("n").is_integer_literal());
    EXPECT_FALSE(read_json("1.0").is_integer_literal());
    EXPECT_FALSE(read_json("1e3").is_integer_literal());
}

}  // namespace
}  // namespace lumivane
