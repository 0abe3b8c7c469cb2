/*
 * Checks validate_partitions against tables produced by kitgen::partition_table: the pinned layout
 * is accepted, and each change to the entries, the MD5 record or the bytes after it yields a
 * specific message or a malformed fault. outcome folds the result into one string so each row can
 * state its verdict. The table is a run of 32-byte records: the entries, then an MD5 record over
 * them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/digest.h"
#include "base/errors.h"
#include "core/partitions.h"
#include "kitgen/image_builder.h"

namespace lumivane {
namespace {

using kitgen::PartitionEntry;

std::string outcome(const Bytes& data) {
    try {
        validate_partitions(data);
        return "accepted";
    } catch (const InstallError& error) {
        return error.what();
    } catch (const Fault& fault) {
        return fault.kind() == Fault::Kind::Malformed ? "malformed" : "other fault";
    }
}

Bytes table_of(std::vector<PartitionEntry> entries) { return kitgen::partition_table(entries); }

// In the record layout md5_record_of builds, two 0xEB bytes and fourteen 0xFF bytes come before
// the 16-byte digest, so offset 20 of the record is the fifth digest byte. With the five pinned
// entries the flipped byte sits at 5 * 32 + 20 = 180.
Bytes with_wrong_md5(std::vector<PartitionEntry> entries) {
    Bytes table = kitgen::partition_table(entries);
    table[entries.size() * 32 + 20] ^= 1;
    return table;
}

// Starts from a fresh copy of the pinned entries on every call, so one row's change never reaches
// another.
std::vector<PartitionEntry> pinned_with(const std::function<void(std::vector<PartitionEntry>&)>& change) {
    auto entries = kitgen::pinned_partitions();
    change(entries);
    return entries;
}

struct Case {
    const char* name;
    Bytes data;
    std::string expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }


class PartitionTable : public ::testing::TestWithParam<Case> {};

TEST_P(PartitionTable, GivesTheExpectedVerdict) { EXPECT_EQ(outcome(GetParam().data), GetParam().expected); }

const std::string differs = "Таблица разделов отличается от ESP32 Lumivane.";
const std::string no_md5 = "Нет контрольной суммы таблицы разделов.";

Bytes cut(Bytes data, std::size_t size) {
    data.resize(size);
    return data;
}
Bytes append(Bytes data, const Bytes& tail) {
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}
// A stand-alone MD5 record over before; with no bytes it correctly covers an empty table, which
// must still be refused as not the pinned layout.
Bytes md5_record_of(const Bytes& before) {
    Bytes record{0xEB, 0xEB};
    record.insert(record.end(), 14, 0xFF);
    const auto digest = md5(before);
    record.insert(record.end(), digest.begin(), digest.end());
    return record;
}

// Five pinned entries plus the MD5 record fill 6 * 32 bytes, and anything after them is ignored,
// whether garbage or a partial record. A table built with false, or cut before its MD5 record, has
// no digest. A wrong digest is reported even when the rows are wrong too, so the digest is checked
// before the layout.
INSTANTIATE_TEST_SUITE_P(
    Tables, PartitionTable,
    ::testing::Values(
        Case{"AsGenerated", table_of(kitgen::pinned_partitions()), "accepted"},
        Case{"CutBehindMd5Record", cut(table_of(kitgen::pinned_partitions()), 6 * 32), "accepted"},
        Case{"GarbageBehindMd5Record", append(cut(table_of(kitgen::pinned_partitions()), 6 * 32), Bytes(40, 0x13)),
             "accepted"},
        Case{"Empty", Bytes{}, no_md5},
        Case{"ShorterThanARecord", Bytes(31, 0xAA), no_md5},
        Case{"EndRecordBeforeMd5", kitgen::partition_table(kitgen::pinned_partitions(), false), no_md5},
        Case{"EntriesOnlyNoEnd", cut(kitgen::partition_table(kitgen::pinned_partitions(), false), 5 * 32), no_md5},
        Case{"WrongDigest", with_wrong_md5(kitgen::pinned_partitions()), "Неверная MD5 таблицы разделов."},
        Case{"WrongRowsAndWrongDigest",
             with_wrong_md5(pinned_with([](auto& e) { e.pop_back(); })), "Неверная MD5 таблицы разделов."},
        Case{"OtherOrder", table_of(pinned_with([](auto& e) { std::swap(e[0], e[1]); })), differs},
        Case{"SixthEntry", table_of(pinned_with([](auto& e) { e.push_back({"extra", 1, 0x81, 0x400000, 0x1000}); })),
             differs},
        Case{"FourEntries", table_of(pinned_with([](auto& e) { e.pop_back(); })), differs},
        Case{"Md5OfNothingAtStart", md5_record_of({}), differs},
        Case{"OtherSize", table_of(pinned_with([](auto& e) { e[4].size = 0x40000; })), differs},
        Case{"LabelPaddedWithSpaces", table_of(pinned_with([](auto& e) { e[0].label = "nvs             "; })), differs},
        Case{"LabelWithNulThenLetter", table_of(pinned_with([](auto& e) { e[0].label = std::string("nvs\0x", 5); })),
             differs},
        Case{"EncryptedFlagOne", table_of(pinned_with([](auto& e) { e[2].flags = 1; })),
             "Зашифрованные разделы не поддерживаются."},
        Case{"FlagTwo", table_of(pinned_with([](auto& e) { e[2].flags = 2; })), "Зашифрованные разделы не поддерживаются."},
        Case{"NonAsciiLabel", table_of(pinned_with([](auto& e) { e[1].label = "ot\xC3\xA4"; })), "malformed"},
        Case{"OddLengthIgnoresRemainder", append(cut(table_of(kitgen::pinned_partitions()), 6 * 32), Bytes(7, 0)),
             "accepted"}),
    [](const auto& info) { return info.param.name; });

TEST(PartitionTableFormat, WrongMagicIsNotATable) {
    Bytes table = table_of(kitgen::pinned_partitions());
    table[32] = 0xAB;  // second entry now reads 0x50AB
    // A broken magic gets its own message, distinct from the layout mismatch.
    EXPECT_EQ(outcome(table), "Неверный формат таблицы разделов.");
}

}  // namespace
}  // namespace lumivane
