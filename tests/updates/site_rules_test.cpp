// Stable versions, their order, and the site's fixed tables.
#include <gtest/gtest.h>

#include <regex>

#include "updates/local_site.h"

namespace lumivane::testing {
namespace {

const std::string NOT_STABLE = "Сайт должен указывать стабильную версию SemVer, например 2.6.3.";

TEST(Semver, AcceptsOnlyStableVersions) {
    for (const char* text : {"2.6.3", "0.0.0", "10.20.30", "1.0.123456789012345678901234567890"}) {
        EXPECT_EQ(update_error_of([&] { semver(std::string_view(text)); }), "") << text;
    }
    for (const char* text : {"2.6.3-beta", "2.6.3+build", "02.6.3", "2.06.3", "2.6.03", "2.6", "2.6.3.1", "v2.6.3",
                             " 2.6.3", "2.6.3 ", "2.6.3\n", "-1.0.0", "+1.0.0", "2..3", "", "2.6.x",
                             "\xd9\xa2.6.3" /* Arabic-Indic digit two */}) {
        EXPECT_EQ(update_error_of([&] { semver(std::string_view(text)); }), NOT_STABLE) << text;
    }
    for (const auto& value : {JsonValue::number(std::int64_t{263}), JsonValue(), JsonValue::boolean(true),
                              JsonValue::array({JsonValue::string("2.6.3")})}) {
        EXPECT_EQ(update_error_of([&] { semver(value); }), NOT_STABLE);
    }
    EXPECT_EQ(semver(JsonValue::string("2.10.0")), (SemVer{"2", "10", "0"}));
}

TEST(Semver, MatcherAgreesWithTheStablePattern) {
    // Every short text over the characters that matter, against the pattern itself.
    const std::regex pattern{std::string(STABLE_RE)};
    const std::string alphabet = "019.a";
    std::vector<std::string> texts{""};
    for (int length = 1; length <= 6; ++length) {
        std::vector<std::string> longer;
        for (const auto& text : texts)
            if (text.size() == static_cast<std::size_t>(length - 1))
                for (char c : alphabet) longer.push_back(text + c);
        texts.insert(texts.end(), longer.begin(), longer.end());
    }
    for (const auto& text : texts)
        EXPECT_EQ(is_stable_version(text), std::regex_match(text, pattern)) << '"' << text << '"';
}

TEST(Semver, ComparesNumericallyWithoutBound) {
    const std::vector<std::pair<std::string, std::string>> lower_higher = {
        {"2.6.2", "2.6.3"},
        {"2.9.9", "2.10.0"},
        {"9.99.99", "10.0.0"},
        {"1.0.99999999999999999999", "1.0.100000000000000000000"},
        {"18446744073709551615.0.0", "18446744073709551616.0.0"},
        {"0.0.0", "0.0.1"},
    };
    for (const auto& [low, high] : lower_higher) {
        EXPECT_LT(semver(low), semver(high)) << low << " < " << high;
        EXPECT_GT(semver(high), semver(low)) << high << " > " << low;
    }
    EXPECT_EQ(semver("2.6.3") <=> semver("2.6.3"), std::strong_ordering::equal);
    // A very long version costs no recursion.
    const std::string huge = "2." + std::string(300000, '9') + ".0";
    EXPECT_TRUE(is_stable_version(huge));
    EXPECT_LT(semver("2.0.0"), semver(huge));
    EXPECT_LT(semver(huge), semver("3.0.0"));
}

TEST(SiteConstants, EndpointsShareTheBuildsHost) {
    const std::string host(RELEASE_HOST);
    EXPECT_EQ(API_BASE, "https://" + host + "/api/esp32-installer/v1");
    EXPECT_EQ(DOWNLOAD_BASE, std::string(API_BASE) + "/files/" + std::string(PRODUCT_ID) + "/");
    EXPECT_EQ(PRODUCT_ID, "esp32-lumivane");
    EXPECT_EQ(MAX_API_JSON, 8192u);
}

TEST(SiteConstants, ServiceErrorTable) {
    EXPECT_EQ(service_error_message("not_found"), "Запрошенный файл или маршрут API v1 не опубликован.");
    EXPECT_TRUE(service_error_message("rate_limited").ends_with(" Повторите проверку позже."));
    EXPECT_TRUE(service_error_message("service_unavailable").ends_with(" Установка с сайта заблокирована."));
    EXPECT_EQ(service_error_message("teapot"), service_error_message("service_unavailable"));
    EXPECT_EQ(service_error_message(""), service_error_message("service_unavailable"));
}

TEST(SiteConstants, AllowedFiles) {
    for (const char* name : {"bootloader.bin", "partitions.bin", "ota_data_initial.bin", "firmware.bin", "release.json",
                             "flash_args.json", "SHA256SUMS.txt", "INSTALL.md", "ARDUINO_HELP.md", "LUA_HELP.md"})
        EXPECT_TRUE(is_allowed_file(name)) << name;
    for (const char* name : {"readme.txt", "../firmware.bin", "Firmware.bin", "firmware.bin ", ""})
        EXPECT_FALSE(is_allowed_file(name)) << name;
}

}  // namespace
}  // namespace lumivane::testing
