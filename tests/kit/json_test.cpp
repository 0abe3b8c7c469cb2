/*
 * Checks _json from the outside. Each rejected document must end in the expected outcome: either
 * an InstallError whose message names a repeated key, or a Fault of kind Malformed. Accepted
 * documents keep their members in document order, values compare by meaning rather than by
 * spelling, and very deep nesting must be read, copied and compared to completion. The outcome
 * helper turns every result into one string, so table-driven cases can be checked with EXPECT_EQ.
 * Accessors on the returned JsonValue must throw typed Faults for absent keys and wrong kinds.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace lumivane {
namespace {

using Object = JsonValue::Object;

// Short builders for expected values; num takes the number as its literal text, the same form
// number_literal later returns, e.g. "2.5".
JsonValue text(const char* value) { return JsonValue::string(value); }
JsonValue num(const char* literal) { return JsonValue::number(literal); }

// Runs _json and reports the outcome as one comparable string.
std::string outcome(std::string_view document) {
    // The InstallError handler comes first, so a repeated key is reported with its message. Any
    // Fault whose kind is not Malformed collapses to "other fault", which no case here expects.
    try {
        _json(document);
        return "ok";
    } catch (const InstallError& error) {
        return std::string("install: ") + error.what();
    } catch (const Fault& fault) {
        return fault.kind() == Fault::Kind::Malformed ? "malformed" : "other fault";
    }
}

// One document and the outcome string it must produce. The name becomes the test's suffix through
// the instantiation's name generator, so it may hold only letters, digits and underscores.
struct RejectCase {
    const char* name;
    std::string document;
    std::string expected;
};
// Lets gtest print a failing case by its name instead of dumping the raw bytes of the document.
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

// Members come back as an ordered sequence of (name, value) pairs, not sorted, so b precedes a as
// written. One leading mark is skipped; two are rejected in the table above.
TEST(Json, ReadsObjectsInDocumentOrderBehindOneByteOrderMark) {
    const JsonValue value = _json("\xEF\xBB\xBF{\"b\":true,\"a\":[1,2.5,\"t\",null]}");
    const auto& members = value.as_object();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "b");
    EXPECT_EQ(members[1].first, "a");
    EXPECT_TRUE(members[0].second.as_boolean());
    const auto& items = members[1].second.as_array();
    ASSERT_EQ(items.size(), 4u);
    // Numbers keep their literal text, so 2.5 reads back as "2.5" rather than as a formatted
    // double.
    EXPECT_EQ(items[1].number_literal(), "2.5");
    EXPECT_EQ(items[2].as_string(), "t");
    EXPECT_TRUE(items[3].is_null());
}

// Repeats are checked per object only, never across sibling or nested objects that share a name.
TEST(Json, SameNameInDifferentObjectsIsAllowed) {
    EXPECT_EQ(outcome(R"([{"x":1},{"x":2}])"), "ok");
    EXPECT_EQ(outcome(R"({"x":{"x":{"x":1}}})"), "ok");
}

// A top-level value need not be an object or array, and blanks around it are skipped.
TEST(Json, TopValueOfAnyKindIsReturned) {
    EXPECT_EQ(_json("42"), num("42"));
    EXPECT_EQ(_json(" \"t\" "), text("t"));
    EXPECT_TRUE(_json("[]").is_array());
    EXPECT_TRUE(_json("null").is_null());
}

TEST(Json, MalformedDescriptionsSayWhere) {
    try {
        _json("{\n  \"a\": trux\n}");
        FAIL() << "accepted";
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.kind(), Fault::Kind::Malformed);
        EXPECT_NE(fault.description().find("line 2"), std::string::npos) << fault.description();
        EXPECT_NE(fault.description().find("character"), std::string::npos) << fault.description();
    }
    try {
        _json("\xEF\xBB\xBF{\"a\":\"ok\xFF\"}");
        FAIL() << "accepted";
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.description(), "invalid UTF-8 at byte 11");
    }
}

// A pair of documents and whether operator== on their parsed values must return true.
struct EqualityCase {
    const char* a;
    const char* b;
    bool equal;
};
void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.a << " vs " << c.b; }


class JsonEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(JsonEquality, ComparesByValue) {
    EXPECT_EQ(_json(GetParam().a) == _json(GetParam().b), GetParam().equal) << GetParam().a << " vs " << GetParam().b;
}

// Numbers compare by value across spellings: 1, 1.0 and 1e0 are equal, as are -0 and 0, and 100
// and 1e2. This holds for 30-digit integers beyond 64 bits that differ only in the last digit.
// Kinds never mix, so true is not 1 and "1" is not 1. Objects compare regardless of member order;
// arrays compare by position.
INSTANTIATE_TEST_SUITE_P(
    Pairs, JsonEquality,
    ::testing::Values(EqualityCase{"1", "1.0", true}, EqualityCase{"1", "1e0", true}, EqualityCase{"-0", "0", true},
                      EqualityCase{"100", "1e2", true}, EqualityCase{"1", "2", false},
                      EqualityCase{"true", "1", false}, EqualityCase{"false", "0", false},
                      EqualityCase{"\"1\"", "1", false}, EqualityCase{"null", "false", false},
                      EqualityCase{"123456789012345678901234567890", "123456789012345678901234567890", true},
                      EqualityCase{"123456789012345678901234567890", "123456789012345678901234567891", false},
                      EqualityCase{R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1.0})", true},
                      EqualityCase{R"({"a":1})", R"({"a":1,"b":2})", false},
                      EqualityCase{"[1,2]", "[2,1]", false}, EqualityCase{R"({"a":{}})", R"({"a":[]})", false}));

// At 400000 levels, _json, the copy constructor and operator== must each finish. The unclosed case
// checks that the same depth still ends in a Malformed fault.
TEST(Json, DeepNestingNeitherCrashesNorRecurses) {
    constexpr int depth = 400000;
    std::string arrays(depth, '[');
    arrays.append(depth, ']');
    JsonValue nested = _json(arrays);
    JsonValue copy = nested;
    EXPECT_TRUE(copy == nested);

    std::string objects;
    // Each level is a one-member object wrapping the next, with 1 at the bottom.
    for (int i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1";
    objects.append(depth, '}');
    EXPECT_EQ(outcome(objects), "ok");

    std::string unclosed(depth, '[');
    EXPECT_EQ(outcome(unclosed), "malformed");
}

// at on a missing name throws MissingKey, with the name in single quotes as the description.
// Wrong-kind accessors, and at on an array, throw Fault. is_integer_literal looks at spelling: 1
// counts, while 1.0 and 1e3 do not, even though 1 equals 1.0.
TEST(Json, AccessorsRaiseTypedFaults) {
    const JsonValue value = _json(R"({"n":1,"t":"x"})");
    try {
        value.at("missing");
        FAIL();
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.kind(), Fault::Kind::MissingKey);
        EXPECT_EQ(fault.description(), "'missing'");
    }
    EXPECT_THROW(value.at("n").as_string(), Fault);
    EXPECT_THROW(value.at("t").as_double(), Fault);
    EXPECT_THROW(_json("[1]").at("x"), Fault);
    EXPECT_TRUE(value.at("n").is_integer_literal());
    EXPECT_FALSE(_json("1.0").is_integer_literal());
    EXPECT_FALSE(_json("1e3").is_integer_literal());
}

}  // namespace
}  // namespace lumivane
