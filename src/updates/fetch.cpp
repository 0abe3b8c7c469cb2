/*
 * Downloads and verifies the latest release. fetch_latest checks the fixed endpoints and picks a
 * transport. fetch_steps then reads the version pointer and the release record it links to,
 * downloads each listed file into a staging folder after checking its SHA-256, loads the kit and
 * publishes the folder under a timestamped name. Before publishing it reads the pointer again and
 * refuses if it changed. Lower-level faults other than InstallError are mapped to the general
 * message.
 */
#include "updates/fetch.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <vector>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "core/text_patterns.h"
#include "updates/staging_folder.h"

namespace lumivane {
namespace {

[[noreturn]] void fail(std::string_view message) { throw UpdateError(std::string(message)); }

// One accepted entry of the site record's file list.
struct Artifact {
    std::string name;
    std::uint64_t size = 0;
    // Compared as text with sha256_hex of the downloaded bytes.
    std::string sha256;
};

struct SiteRelease {
    std::string version;
    std::vector<Artifact> artifacts;  // in listing order
};

// The transport caps each JSON document at MAX_JSON bytes.
JsonValue read_document(SiteGetter& transport, const std::string& url, const Emit& emit) {
    return read_json(transport.get(url, MAX_JSON, emit));
}

// Uses JsonValue equality, so a missing member and one of another type or value both fail.
bool member_is(const JsonValue& object, std::string_view name, const JsonValue& wanted) {
    const JsonValue* value = object.find(name);
    return value && *value == wanted;
}

bool is_text(const JsonValue* value, std::string_view wanted) {
    return value && value->is_string() && value->as_string() == wanted;
}

// A size written as a plain integer (no fraction, no exponent) from 1 to MAX_FILE.
std::optional<std::uint64_t> listed_size(const JsonValue& value) {
    // "1024" gives 1024, while "0", "-5" and non-integer literals are refused. "12345678" is
    // rejected by its length before stoull, which keeps stoull from overflowing.
    if (!value.is_integer_literal()) return std::nullopt;
    const std::string& literal = value.number_literal();
    // JSON integers carry no leading zeros, so more digits than MAX_FILE has means larger.
    if (literal.empty() || literal[0] == '-' || literal.size() > 7) return std::nullopt;
    const std::uint64_t size = std::stoull(literal);
    if (size < 1 || size > MAX_FILE) return std::nullopt;
    return size;
}

// Steps 6 to 9: the version pointer names a published stable version of our product.
std::string check_pointer(const JsonValue& pointer, const std::optional<std::string>& minimum_version) {
    if (!member_is(pointer, "schema_version", JsonValue::number(std::int64_t{1})) ||
        !is_text(pointer.find("product_id"), PRODUCT_ID) || !member_is(pointer, "published", JsonValue::boolean(true)))
        fail(messages::NOT_PUBLISHED);
    const JsonValue& version_value = pointer.at("version");
    const SemVer site_version = semver(version_value);
    const std::string& version = version_value.as_string();
    if (minimum_version && site_version < semver(std::string_view(*minimum_version))) fail(messages::ROLLBACK);
    // The link must be exactly releases/{version}/release.json, so it cannot point at another
    // version's record.
    if (!is_text(pointer.find("release"), "releases/" + version + "/release.json")) fail(messages::BAD_RECORD_LINK);
    return version;
}

// Steps 11 to 14: the site record lists an acceptable set of files for this version.
std::vector<Artifact> check_record(const JsonValue& record, const std::string& version) {
    if (!member_is(record, "schema_version", JsonValue::number(std::int64_t{1})) ||
        !is_text(record.find("product_id"), PRODUCT_ID) || !is_text(record.find("version"), version))
        fail(messages::RECORD_MISMATCH);
    const JsonValue& list = record.at("artifacts");
    if (!list.is_array() || list.as_array().size() < 5 || list.as_array().size() > 16) fail(messages::BAD_FILE_LIST);

    std::vector<Artifact> artifacts;
    std::set<std::string> names;
    std::uint64_t total = 0;
    for (const JsonValue& entry : list.as_array()) {
        const JsonValue& path = entry.at("path");
        const JsonValue& size = entry.at("size");
        const JsonValue& sha256 = entry.at("sha256");
        const std::string& name = path.as_string();
        // names holds every name accepted so far, which is how a repeated entry is refused.
        if (!is_safe_file_name(name) || !is_allowed_file(name) || names.count(name)) fail(messages::BAD_ENTRY);
        const auto bytes = listed_size(size);
        if (!bytes) fail(messages::BAD_ENTRY);
        if (!is_lower_hex_sha256(sha256.as_string())) fail(messages::BAD_ENTRY);
        // E.g. version 1.2.0 with firmware.bin needs
        // software/{PRODUCT_ID}/releases/1.2.0/firmware.bin exactly.
        const std::string storage_key = "software/" + std::string(PRODUCT_ID) + "/releases/" + version + "/" + name;
        if (!is_text(entry.find("storage_key"), storage_key)) fail(messages::FOREIGN_FILE);
        names.insert(name);
        artifacts.push_back({name, *bytes, sha256.as_string()});
        // At most 16 entries of MAX_FILE each, so total cannot overflow.
        total += *bytes;
    }
    // The listed names must include every one of REQUIRED_FILES, and the sizes together must not
    // exceed MAX_TOTAL.
    const bool complete = std::all_of(REQUIRED_FILES.begin(), REQUIRED_FILES.end(),
                                      [&](std::string_view name) { return names.count(std::string(name)) > 0; });
    if (total > MAX_TOTAL || !complete) fail(messages::KIT_INCOMPLETE);
    return artifacts;
}

// Nanoseconds since the epoch in decimal, used to tell published folders of one version apart.
std::string wall_clock_nanoseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// Steps 5 to 21, whose lower-level faults the caller maps.
DownloadedRelease fetch_steps(const std::filesystem::path& cache, const Emit& emit, SiteGetter& transport,
                              const FetchOptions& options) {
    const JsonValue pointer = read_document(transport, options.version_url, emit);
    const std::string version = check_pointer(pointer, options.minimum_version);

    const std::string release_path = pointer.at("release").as_string();
    // Replaces the version URL's last path part, e.g. .../esp32-lumivane/version.json with
    // releases/1.2.0/release.json gives .../esp32-lumivane/releases/1.2.0/release.json.
    const std::string record_url = options.version_url.substr(0, options.version_url.rfind('/') + 1) + release_path;
    const std::vector<Artifact> artifacts = check_record(read_document(transport, record_url, emit), version);

    StagingFolder staging(cache);
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        const Artifact& artifact = artifacts[i];
        // The file index shown to the user counts from 1.
        emit(events::Stage{stages::downloading(version, artifact.name, i + 1, artifacts.size())});
        // The listed size is passed as the byte limit for the download.
        const Bytes bytes = transport.get(std::string(DEFAULT_DOWNLOAD_BASE) + version + "/" + artifact.name,
                                          artifact.size, emit, artifact.size);
        // The hash is checked before writing, so unverified bytes never reach the staging folder.
        if (sha256_hex(bytes) != artifact.sha256) fail(messages::digest_mismatch(artifact.name));
        write_new_file(staging.path() / artifact.name, bytes);
    }

    // The kit loaded from the staged files must carry the same version as the pointer.
    Release release = load_release(staging.path());
    if (release.version != version) fail(messages::VERSION_INSIDE);

    // A second read of the pointer, compared as a whole document, catches a release published
    // mid-download; publish is then never reached.
    if (!(read_document(transport, options.version_url, emit) == pointer)) fail(messages::POINTER_CHANGED);

    std::filesystem::path folder = staging.publish(version + "-" + wall_clock_nanoseconds());
    emit(events::Stage{stages::done(version)});
    return DownloadedRelease{std::move(release), std::move(folder)};
}

}  // namespace

std::string messages::digest_mismatch(std::string_view name) {
    return "Не совпала SHA-256 файла " + std::string(name) + ". Прошивка отменена.";
}

std::string stages::downloading(std::string_view version, std::string_view name, std::size_t index, std::size_t count) {
    return "Загрузка " + std::string(version) + ": " + std::string(name) + " (" + std::to_string(index) + "/" +
           std::to_string(count) + ")";
}

std::string stages::done(std::string_view version) {
    return "Последняя версия " + std::string(version) + " загружена и проверена";
}

// The endpoint check sits outside the try, so its message is never replaced by GENERAL.
DownloadedRelease fetch_latest(const std::filesystem::path& cache, const Emit& emit, const FetchOptions& options) {
    if (options.version_url != DEFAULT_VERSION_URL || options.download_base != DEFAULT_DOWNLOAD_BASE)
        fail(messages::ENDPOINTS_FIXED);
    try {
        // The deadline of a Transport made here covers the whole call. Making it is inside the
        // mapping: a client that cannot start fails in the user's words like any other.
        std::optional<Transport> own_transport;
        // own_transport is created only when the caller supplied none, and it lives through
        // fetch_steps until the try block ends.
        SiteGetter& transport = options.transport ? *options.transport : own_transport.emplace();
        // Both URLs go through https_url before any request is made.
        https_url(options.version_url);
        https_url(options.download_base);

        emit(events::Stage{std::string(stages::CHECKING)});
        return fetch_steps(cache, emit, transport, options);
    } catch (const InstallError&) {
        throw;  // the download side's own messages, the kit loader's, a repeated JSON member
    } catch (const Fault& fault) {
        // The general message names no cause; for a file-system failure (a read-only or full
        // data folder) the log gets the system's own text.
        if (fault.kind() == Fault::Kind::FileSystem) emit(events::Log{"Ошибка файловой системы: " + fault.description() + "\n"});
        fail(messages::GENERAL);
    } catch (const std::filesystem::filesystem_error&) {
        fail(messages::GENERAL);
    }
}

}  // namespace lumivane
