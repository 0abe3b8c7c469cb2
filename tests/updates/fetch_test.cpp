// fetch_latest through the real Transport against a kitgen release served over TLS on
// loopback, with the site's documents and files bent one way at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/path_text.h"
#include "core/release.h"
#include "updates/local_site.h"
#include "support/comma_locale.h"
#include "support/temp_dir.h"
#include "kitgen/kit_builder.h"
#include "updates/fetch.h"

namespace lumivane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const std::string NOT_PUBLISHED = "На сайте нет опубликованного релиза ESP32 Lumivane.";
const std::string NOT_STABLE = "Сайт должен указывать стабильную версию SemVer, например 2.6.3.";
const std::string ROLLBACK = "Версия сайта старее уже полученной версии. Автоматический откат заблокирован.";
const std::string BAD_LINK = "Неверная ссылка на манифест последней версии.";
const std::string RECORD_MISMATCH = "Манифест сайта не соответствует выбранному продукту/версии.";
const std::string BAD_LIST = "Неверный список файлов релиза.";
const std::string BAD_ENTRY = "Некорректное имя, размер или SHA-256 файла релиза.";
const std::string FOREIGN = "Файл не принадлежит выбранному продукту/версии.";
const std::string INCOMPLETE_KIT = "Комплект USB-установки неполон или слишком большой.";
const std::string VERSION_INSIDE = "Версия внутри прошивки не совпала с последней версией сайта.";
const std::string CHANGED = "На сайте изменился последний релиз во время загрузки. Повторите проверку.";
const std::string GENERAL =
    "Не удалось проверить комплект обновления. Прошивка отменена: неполные или неверные метаданные/файлы сайта.";
const std::string FIXED_ENDPOINTS = "Адреса загрузки и API v1 встроены в установщик и не переопределяются.";
const std::string TOO_LARGE = "Файл обновления превышает допустимый размер.";
const std::string INCOMPLETE_FILE = "Файл загружен не полностью. Прошивка отменена.";
const std::string SIZE_MISMATCH = "Размер ответа сайта не совпадает с манифестом.";
const std::string DEADLINE = "Истекло время загрузки обновления.";
const std::string NETWORK =
    "Не удалось получить обновление по HTTPS. Проверьте интернет, прокси, дату Windows и доступ к сайту. "
    "Старая версия автоматически не устанавливается.";
const std::string NOT_FOUND = "Запрошенный файл или маршрут API v1 не опубликован.";
const std::string UNAVAILABLE = std::string(service_error_message("service_unavailable"));

const std::string POINTER_PATH = "/software/esp32-lumivane/version.json";

// What the site serves: the version pointer, the site record and the files, as kitgen
// makes them for one kit; tests change any of them before a fetch.
struct SiteContent {
    std::string version;  // the version in the site's paths
    Json pointer;
    Json record;
    std::map<std::string, std::string> files;
    std::optional<std::string> pointer_text;  // served instead of `pointer` when set
    std::optional<std::string> record_text;

    explicit SiteContent(const kitgen::Kit& kit)
        : version(kit.version), pointer(kitgen::version_pointer(kit.version)), record(kitgen::site_record(kit)) {
        files["release.json"] = std::string(as_text(kitgen::json_bytes(kit.manifest)));
        for (const auto& f : kit.files) files[f.name] = std::string(as_text(f.bytes));
    }

    Json& entry(const std::string& name) {
        for (auto& e : record["artifacts"])
            if (e["path"] == name) return e;
        throw std::out_of_range(name);
    }
    std::string file_path(const std::string& name) const {
        return "/api/esp32-installer/v1/files/esp32-lumivane/" + version + "/" + name;
    }
};

Answer json_answer(int status, std::string body) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = {{"Content-Type", "application/json"}};
    return answer;
}

struct DocumentCase {
    const char* name;
    std::function<void(SiteContent&)> change;
    std::string message;
};

class FetchTest : public ::testing::Test {
protected:
    kitgen::Kit kit = kitgen::make_kit({});
    SiteContent site{kit};
    TempDir temp;
    fs::path cache = temp.path() / "data" / "releases";
    EventLog log;
    std::vector<RequestSeen> requests;
    int pointer_reads = 0;
    // Changes the answer to one request; the pointer's reads are counted from 1.
    std::function<void(const RequestSeen&, Answer&)> tweak;
    std::chrono::milliseconds wait_limit = WAIT_LIMIT;
    Transport::Clock clock;

    Answer serve(const RequestSeen& request) {
        Answer answer = json_answer(404, R"({"error":{"code":"not_found"}})");
        const std::string record_path = "/software/esp32-lumivane/releases/" + site.version + "/release.json";
        if (request.path == POINTER_PATH) {
            ++pointer_reads;
            answer = json_answer(200, site.pointer_text.value_or(site.pointer.dump(2)));
        } else if (request.path == record_path) {
            answer = json_answer(200, site.record_text.value_or(site.record.dump(2)));
        } else {
            for (const auto& [name, bytes] : site.files)
                if (request.path == site.file_path(name)) answer = json_answer(200, bytes);
        }
        if (tweak) tweak(request, answer);
        return answer;
    }

    DownloadedRelease fetch(FetchOptions options = {}) {
        LocalSite local([this](const RequestSeen& request) { return serve(request); });
        Transport transport(local.seams(wait_limit, clock));
        if (!options.transport) options.transport = &transport;
        pointer_reads = 0;
        struct Record {
            LocalSite& local;
            std::vector<RequestSeen>& out;
            ~Record() { out = local.requests(); }
        } record{local, requests};
        return fetch_latest(cache, log.emit, options);
    }

    std::string fetch_error(FetchOptions options = {}) {
        try {
            fetch(std::move(options));
        } catch (const InstallError& error) {
            return error.what();
        }
        return "";
    }

    std::vector<std::string> cache_entries() const {
        std::vector<std::string> names;
        if (!fs::exists(cache)) return names;
        for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The cache as a failure must leave it: without a staging folder or a new release.
    void expect_cache_clean(const std::string& context) {
        EXPECT_EQ(cache_entries(), std::vector<std::string>{}) << context;
    }

    // Failures up to the file list: nothing may be written, not even the cache folder.
    void run_document_cases(const std::vector<DocumentCase>& cases) {
        const SiteContent original = site;
        for (const auto& c : cases) {
            site = original;
            c.change(site);
            EXPECT_EQ(fetch_error(), c.message) << c.name;
            EXPECT_FALSE(fs::exists(cache)) << c.name;
        }
        site = original;
    }

    // Rebuilds the site for a kit of another version.
    void use_kit(const kitgen::KitOptions& options) {
        kit = kitgen::make_kit(options);
        site = SiteContent(kit);
    }
};

TEST_F(FetchTest, PublishesTheLatestReleaseAsOneNewFolder) {
    const DownloadedRelease downloaded = fetch();

    EXPECT_EQ(downloaded.release.version, "2.6.3");
    EXPECT_EQ(downloaded.release, load_release(downloaded.folder));
    const auto entries = cache_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(2\.6\.3-[0-9]+)"))) << entries[0];
    EXPECT_EQ(downloaded.folder, cache / entries[0]);

    std::map<std::string, std::string> stored;
    for (const auto& file : fs::directory_iterator(downloaded.folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        stored[file.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(stored, site.files);

    std::vector<std::string> expected_stages = {"Проверка последней версии ESP32 Lumivane на сайте"};
    const auto& artifacts = site.record["artifacts"];
    for (std::size_t i = 0; i < artifacts.size(); ++i)
        expected_stages.push_back("Загрузка 2.6.3: " + artifacts[i]["path"].get<std::string>() + " (" +
                                  std::to_string(i + 1) + "/" + std::to_string(artifacts.size()) + ")");
    expected_stages.push_back("Последняя версия 2.6.3 загружена и проверена");
    EXPECT_EQ(log.stages(), expected_stages);
    EXPECT_FALSE(log.progress().empty());
    EXPECT_EQ(kind(log.events.back()), "stage");

    // Pointer, site record, every file in listing order, and the pointer once more.
    std::vector<std::string> expected_paths = {POINTER_PATH, "/software/esp32-lumivane/releases/2.6.3/release.json"};
    for (const auto& artifact : artifacts) expected_paths.push_back(site.file_path(artifact["path"]));
    expected_paths.push_back(POINTER_PATH);
    std::vector<std::string> paths;
    for (const auto& request : requests) paths.push_back(request.path);
    EXPECT_EQ(paths, expected_paths);
}

TEST_F(FetchTest, SameVersionTwiceGivesTwoFolders) {
    const auto first = fetch();
    const auto second = fetch({.minimum_version = "2.6.3"});
    EXPECT_NE(first.folder, second.folder);
    EXPECT_EQ(cache_entries().size(), 2u);
    EXPECT_TRUE(fs::exists(first.folder / "firmware.bin"));
}

TEST_F(FetchTest, AntiRollbackComparesVersionsAsNumbers) {
    use_kit({.version = "2.10.0"});
    EXPECT_EQ(fetch({.minimum_version = "2.9.9"}).release.version, "2.10.0");
    EXPECT_EQ(fetch_error({.minimum_version = "2.10.1"}), ROLLBACK);
    EXPECT_EQ(fetch_error({.minimum_version = "10.0.0"}), ROLLBACK);
    EXPECT_EQ(cache_entries().size(), 1u);

    use_kit({.version = "2.6.2"});
    EXPECT_EQ(fetch_error({.minimum_version = "2.6.3"}), ROLLBACK);
    EXPECT_EQ(requests.size(), 1u);  // refused on the pointer alone
}

TEST_F(FetchTest, BuiltInEndpointsCannotBeReplaced) {
    const std::vector<FetchOptions> options = {
        {.version_url = "https://mirror.example/software/esp32-lumivane/version.json"},
        {.version_url = std::string(DEFAULT_VERSION_URL) + "?x=1"},
        {.download_base = "https://mirror.example/files/"},
        {.download_base = std::string(DEFAULT_DOWNLOAD_BASE) + "../"},
    };
    for (const auto& option : options) {
        EXPECT_EQ(fetch_error(option), FIXED_ENDPOINTS);
        EXPECT_TRUE(log.events.empty());
        EXPECT_TRUE(requests.empty());
    }
    EXPECT_FALSE(fs::exists(cache));
}

// A pointer that is objects nested `depth` deep, each with the one member "a".
std::function<void(SiteContent&)> nested_pointer(std::size_t depth) {
    return [depth](SiteContent& s) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
        s.pointer_text = text + "1" + std::string(depth, '}');
    };
}

TEST_F(FetchTest, VersionPointerRules) {
    const std::vector<DocumentCase> cases = {
        {"not published", [](SiteContent& s) { s.pointer["published"] = false; }, NOT_PUBLISHED},
        {"published missing", [](SiteContent& s) { s.pointer.erase("published"); }, NOT_PUBLISHED},
        {"published as 1", [](SiteContent& s) { s.pointer["published"] = 1; }, NOT_PUBLISHED},
        {"schema 2", [](SiteContent& s) { s.pointer["schema_version"] = 2; }, NOT_PUBLISHED},
        {"schema as text", [](SiteContent& s) { s.pointer["schema_version"] = "1"; }, NOT_PUBLISHED},
        {"schema as true", [](SiteContent& s) { s.pointer["schema_version"] = true; }, NOT_PUBLISHED},
        {"other product", [](SiteContent& s) { s.pointer["product_id"] = "esp32-other"; }, NOT_PUBLISHED},
        {"unpublished before a bad version",
         [](SiteContent& s) {
             s.pointer["published"] = false;
             s.pointer["version"] = "x";
         },
         NOT_PUBLISHED},
        {"pre-release", [](SiteContent& s) { s.pointer["version"] = "2.6.3-beta"; }, NOT_STABLE},
        {"leading zero", [](SiteContent& s) { s.pointer["version"] = "02.6.3"; }, NOT_STABLE},
        {"two components", [](SiteContent& s) { s.pointer["version"] = "2.6"; }, NOT_STABLE},
        {"number", [](SiteContent& s) { s.pointer["version"] = 263; }, NOT_STABLE},
        {"no version", [](SiteContent& s) { s.pointer.erase("version"); }, GENERAL},
        {"wrong record link", [](SiteContent& s) { s.pointer["release"] = "releases/2.6.3/record.json"; }, BAD_LINK},
        {"record link with a path", [](SiteContent& s) { s.pointer["release"] = "/releases/2.6.3/release.json"; },
         BAD_LINK},
        {"no record link", [](SiteContent& s) { s.pointer.erase("release"); }, BAD_LINK},
        {"pointer is an array", [](SiteContent& s) { s.pointer_text = "[1]"; }, GENERAL},
        {"pointer is not JSON", [](SiteContent& s) { s.pointer_text = "<html></html>"; }, GENERAL},
        {"pointer is not UTF-8", [](SiteContent& s) { s.pointer_text = "{\"a\":\"\xff\"}"; }, GENERAL},
        {"pointer repeats a member",
         [](SiteContent& s) { s.pointer_text = R"({"version":"2.6.3","version":"2.6.3"})"; },
         "Повторяющийся ключ JSON: version"},
        {"pointer nested very deep, unclosed", [](SiteContent& s) { s.pointer_text = std::string(200000, '['); },
         GENERAL},
        {"pointer nested very deep, closed",
         [](SiteContent& s) { s.pointer_text = std::string(130000, '[') + std::string(130000, ']'); }, GENERAL},
        {"pointer an object nested as deep as a document may", nested_pointer(JSON_MAX_DEPTH), NOT_PUBLISHED},
        {"pointer an object nested deeper than a document may", nested_pointer(JSON_MAX_DEPTH + 1), GENERAL},
        {"pointer larger than 256 KiB",
         [](SiteContent& s) { s.pointer["padding"] = std::string(262144, ' '); }, SIZE_MISMATCH},
    };
    run_document_cases(cases);
}

// Listed sizes that the record may not carry: only a plain integer from 1 to 8 MiB passes,
// so a size written with a point is refused even where its value is the file's size.
std::vector<DocumentCase> refused_sizes() {
    using Size = std::function<Json(const SiteContent&)>;
    auto listed = [](Size size) { return [size](SiteContent& s) { s.entry("INSTALL.md")["size"] = size(s); }; };
    auto fixed = [](Json value) { return [value](const SiteContent&) { return value; }; };
    auto real_size = [](const SiteContent& s) { return s.files.at("INSTALL.md").size(); };
    return {
        {"size 0", listed(fixed(0)), BAD_ENTRY},
        {"size above 8 MiB", listed(fixed(MAX_FILE + 1)), BAD_ENTRY},
        {"size negative", listed(fixed(-101)), BAD_ENTRY},
        {"size true", listed(fixed(true)), BAD_ENTRY},
        {"size text", listed(fixed("101")), BAD_ENTRY},
        {"size with fraction", listed([=](const SiteContent& s) { return Json(real_size(s) + 0.5); }), BAD_ENTRY},
        {"size of the file written with a point",
         listed([=](const SiteContent& s) { return Json(static_cast<double>(real_size(s))); }), BAD_ENTRY},
        {"size huge", listed(fixed(1e30)), BAD_ENTRY},
    };
}

TEST_F(FetchTest, SiteRecordRules) {
    auto artifacts = [](SiteContent& s) -> Json& { return s.record["artifacts"]; };
    auto padded_total = [](std::uint64_t total) {
        // Three optional files listed with sizes that bring the total to `total`.
        return [total](SiteContent& s) {
            std::uint64_t listed = 0;
            for (const auto& e : s.record["artifacts"]) listed += e["size"].get<std::uint64_t>();
            std::uint64_t rest = total - listed;
            for (const char* name : {"SHA256SUMS.txt", "ARDUINO_HELP.md", "LUA_HELP.md"}) {
                const std::uint64_t size = std::min<std::uint64_t>(rest, MAX_FILE);
                rest -= size;
                s.record["artifacts"].push_back({{"path", name},
                                                 {"size", size},
                                                 {"sha256", std::string(64, 'a')},
                                                 {"storage_key", "software/esp32-lumivane/releases/2.6.3/" +
                                                                     std::string(name)}});
            }
        };
    };
    std::vector<DocumentCase> cases = {
        {"schema 2", [](SiteContent& s) { s.record["schema_version"] = 2; }, RECORD_MISMATCH},
        {"other product", [](SiteContent& s) { s.record["product_id"] = "x"; }, RECORD_MISMATCH},
        {"other version", [](SiteContent& s) { s.record["version"] = "2.6.4"; }, RECORD_MISMATCH},
        {"no artifacts", [](SiteContent& s) { s.record.erase("artifacts"); }, GENERAL},
        {"artifacts an object", [](SiteContent& s) { s.record["artifacts"] = Json::object(); }, BAD_LIST},
        {"four entries", [&](SiteContent& s) { artifacts(s).erase(artifacts(s).begin() + 4, artifacts(s).end()); },
         BAD_LIST},
        {"seventeen entries",
         [&](SiteContent& s) {
             while (artifacts(s).size() < 17) artifacts(s).push_back(artifacts(s)[0]);
         },
         BAD_LIST},
        {"five valid entries",
         [&](SiteContent& s) { artifacts(s).erase(artifacts(s).begin() + 5, artifacts(s).end()); },
         INCOMPLETE_KIT},
        {"a required file missing",
         [&](SiteContent& s) {
             auto& list = artifacts(s);
             list.erase(list.begin() + 1);  // bootloader.bin
         },
         INCOMPLETE_KIT},
        {"path with a parent part", [](SiteContent& s) { s.entry("firmware.bin")["path"] = "../firmware.bin"; },
         BAD_ENTRY},
        {"path with a folder", [](SiteContent& s) { s.entry("firmware.bin")["path"] = "a/firmware.bin"; }, BAD_ENTRY},
        {"path not allowed", [](SiteContent& s) { s.entry("INSTALL.md")["path"] = "readme.txt"; }, BAD_ENTRY},
        {"path repeated", [](SiteContent& s) { s.entry("INSTALL.md")["path"] = "firmware.bin"; }, BAD_ENTRY},
        {"sha256 upper case",
         [](SiteContent& s) {
             auto& e = s.entry("INSTALL.md");
             std::string digest = e["sha256"];
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             e["sha256"] = digest;
         },
         BAD_ENTRY},
        {"sha256 short", [](SiteContent& s) { s.entry("INSTALL.md")["sha256"] = std::string(63, 'a'); }, BAD_ENTRY},
        {"bad name before a numeric sha256",
         [](SiteContent& s) {
             s.entry("INSTALL.md")["sha256"] = 5;
             s.entry("INSTALL.md")["path"] = "readme.txt";
         },
         BAD_ENTRY},
        {"sha256 a number", [](SiteContent& s) { s.entry("INSTALL.md")["sha256"] = 5; }, GENERAL},
        {"path a number", [](SiteContent& s) { s.entry("INSTALL.md")["path"] = 5; }, GENERAL},
        {"entry without size", [](SiteContent& s) { s.entry("INSTALL.md").erase("size"); }, GENERAL},
        {"entry not an object", [&](SiteContent& s) { artifacts(s).push_back("LUA_HELP.md"); }, GENERAL},
        {"storage key of another version",
         [](SiteContent& s) {
             s.entry("INSTALL.md")["storage_key"] = "software/esp32-lumivane/releases/2.6.2/INSTALL.md";
         },
         FOREIGN},
        {"storage key missing", [](SiteContent& s) { s.entry("INSTALL.md").erase("storage_key"); }, FOREIGN},
        {"storage key a number", [](SiteContent& s) { s.entry("INSTALL.md")["storage_key"] = 1; }, FOREIGN},
        {"total one byte above 24 MiB", padded_total(MAX_TOTAL + 1), INCOMPLETE_KIT},
        {"record repeats a member", [](SiteContent& s) { s.record_text = R"({"a":{"b":1,"b":2}})"; },
         "Повторяющийся ключ JSON: b"},
        {"record is not JSON", [](SiteContent& s) { s.record_text = "{"; }, GENERAL},
        {"record nested too deep", [](SiteContent& s) { s.record_text = std::string(MAX_JSON, '['); }, GENERAL},
    };
    const auto sizes = refused_sizes();
    cases.insert(cases.end(), sizes.begin(), sizes.end());
    run_document_cases(cases);

    // Exactly 24 MiB passes the total test: the fetch goes on to the downloads, where the
    // padded files' real sizes disagree with the listing.
    const SiteContent original = site;
    padded_total(MAX_TOTAL)(site);
    EXPECT_EQ(fetch_error(), NOT_FOUND);
    expect_cache_clean("total exactly 24 MiB");
    site = original;
}

// The window's toolkit sets the C library's locale from the environment: under a decimal
// comma the site's numbers keep their value and their form.
TEST_F(FetchTest, NumbersReadTheSameUnderACommaLocale) {
    CommaLocale locale;
    run_document_cases(refused_sizes());

    site.pointer["schema_version"] = 1.0;
    site.record["schema_version"] = 1.0;
    EXPECT_EQ(fetch().release.version, "2.6.3");
    EXPECT_EQ(cache_entries().size(), 1u);
}

struct FileCase {
    const char* name;
    std::function<void(const RequestSeen&, Answer&)> tweak;
    std::string message;
};

TEST_F(FetchTest, FileFailuresLeaveTheCacheClean) {
    const std::string firmware = site.file_path("firmware.bin");
    auto on_firmware = [firmware](std::function<void(Answer&)> change) {
        return [firmware, change](const RequestSeen& request, Answer& answer) {
            if (request.path == firmware) change(answer);
        };
    };
    const std::vector<FileCase> cases = {
        {"one byte longer than listed", on_firmware([](Answer& a) {
             a.body.push_back('x');
             a.framing = Answer::Framing::Close;
         }),
         TOO_LARGE},
        {"one byte shorter than listed", on_firmware([](Answer& a) { a.cut_after = a.body.size() - 1; }),
         INCOMPLETE_FILE},
        {"Content-Length unequal to the listed size",
         on_firmware([](Answer& a) { a.content_length = std::to_string(a.body.size() + 1); }), SIZE_MISMATCH},
        {"right length, other content", on_firmware([](Answer& a) { a.body[100] ^= 1; }),
         "Не совпала SHA-256 файла firmware.bin. Прошивка отменена."},
        {"compressed", on_firmware([](Answer& a) { a.headers.emplace_back("Content-Encoding", "gzip"); }),
         UNAVAILABLE},
        {"not published", on_firmware([](Answer& a) { a = json_answer(404, R"({"error":{"code":"not_found"}})"); }),
         NOT_FOUND},
        {"redirected", on_firmware([](Answer& a) {
             a = json_answer(302, "");
             a.headers.emplace_back("Location", "https://elsewhere.example/firmware.bin");
         }),
         UNAVAILABLE},
        {"last file wrong", [this](const RequestSeen& request, Answer& answer) {
             if (request.path == site.file_path("INSTALL.md")) answer.body[0] ^= 1;
         },
         "Не совпала SHA-256 файла INSTALL.md. Прошивка отменена."},
    };
    for (const auto& c : cases) {
        tweak = c.tweak;
        EXPECT_EQ(fetch_error(), c.message) << c.name;
        expect_cache_clean(c.name);
    }
}

TEST_F(FetchTest, StalledFileMeetsTheWaitLimit) {
    const std::string firmware = site.file_path("firmware.bin");
    tweak = [firmware](const RequestSeen& request, Answer& answer) {
        if (request.path != firmware) return;
        answer.stall_after = answer.body.size() / 2;
        answer.stall_for = 5s;
    };
    wait_limit = 300ms;
    EXPECT_EQ(fetch_error(), NETWORK);
    expect_cache_clean("stall");
}

TEST_F(FetchTest, DeadlineCoversTheWholeFetch) {
    ManualClock manual;
    clock = manual.function();
    // The clock jumps past 150 s once the third file is announced.
    log.emit = [&](OperationEvent event) {
        const auto* stage = std::get_if<events::Stage>(&event);
        if (stage && stage->text.ends_with("(3/7)")) manual.advance(151s);
    };
    EXPECT_EQ(fetch_error(), DEADLINE);
    expect_cache_clean("deadline");
}

TEST_F(FetchTest, KitFailuresPassUnchangedAndLeaveTheCacheClean) {
    // The kit is otherwise valid but says it is 2.6.4 while the site says 2.6.3.
    {
        const auto other = kitgen::make_kit({.version = "2.6.4"});
        SiteContent served(kit);
        for (const auto& [name, bytes] : SiteContent(other).files) served.files[name] = bytes;
        for (auto& e : served.record["artifacts"]) {
            const std::string name = e["path"];
            e["size"] = served.files[name].size();
            e["sha256"] = sha256_hex(to_bytes(served.files[name]));
        }
        site = served;
        EXPECT_EQ(fetch_error(), VERSION_INSIDE);
        expect_cache_clean("kit of another version");
    }
    // A partition table that the loader refuses, listed with its true digest: the
    // loader's own message comes through.
    {
        site = SiteContent(kit);
        std::string& table = site.files["partitions.bin"];
        table[40] ^= 0x10;
        auto& e = site.entry("partitions.bin");
        e["sha256"] = sha256_hex(to_bytes(table));

        kitgen::Kit broken = kit;
        broken.file("partitions.bin").bytes = to_bytes(table);
        broken.refresh_manifest();
        site.files["release.json"] = std::string(as_text(kitgen::json_bytes(broken.manifest)));
        site.entry("release.json")["size"] = site.files["release.json"].size();
        site.entry("release.json")["sha256"] = sha256_hex(to_bytes(site.files["release.json"]));
        const fs::path folder = temp.path() / "broken-kit";
        kitgen::write_kit(broken, folder);
        std::string loader_message;
        try {
            load_release(folder);
        } catch (const InstallError& error) {
            loader_message = error.what();
        }
        ASSERT_FALSE(loader_message.empty());
        EXPECT_EQ(fetch_error(), loader_message);
        expect_cache_clean("kit refused by the loader");
    }
    // A kit manifest of 8 MiB of opening brackets, listed with its true size and digest: the
    // loader's nesting limit ends it with the loader's message, not with exhausted memory.
    {
        site = SiteContent(kit);
        site.files["release.json"] = std::string(MAX_FILE, '[');
        site.entry("release.json")["size"] = MAX_FILE;
        site.entry("release.json")["sha256"] = sha256_hex(to_bytes(site.files["release.json"]));
        EXPECT_EQ(fetch_error(), "Неполный или неверный комплект релиза: неверный JSON: ошибка разбора в строке 1, "
                                 "столбце 10001: вложенность превышает 10\u00A0000 уровней (символ 10001)");
        expect_cache_clean("kit manifest nested too deep");
    }
}

TEST_F(FetchTest, PointerMustNotChangeDuringTheFetch) {
    site.pointer["channel"] = "stable";  // a member the fetch does not read
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> changes = {
        {"member added", [](Json& p) { p["note"] = "x"; }},
        {"unread member changed", [](Json& p) { p["channel"] = "beta"; }},
        {"unread member dropped", [](Json& p) { p.erase("channel"); }},
        {"version changed", [](Json& p) { p["version"] = "2.6.4"; }},
    };
    for (const auto& [name, change] : changes) {
        tweak = [this, change = change](const RequestSeen& request, Answer& answer) {
            if (request.path == POINTER_PATH && pointer_reads == 2) {
                Json second = site.pointer;
                change(second);
                answer.body = second.dump();
            }
        };
        EXPECT_EQ(fetch_error(), CHANGED) << name;
        expect_cache_clean(name);
    }

    // Reordered and re-indented is the same document.
    tweak = [this](const RequestSeen& request, Answer& answer) {
        if (request.path != POINTER_PATH || pointer_reads != 2) return;
        Json reordered;
        for (auto it = site.pointer.rbegin(); it != site.pointer.rend(); ++it) reordered[it.key()] = it.value();
        answer.body = reordered.dump(7);
    };
    EXPECT_EQ(fetch().release.version, "2.6.3");
    EXPECT_EQ(cache_entries().size(), 1u);
}

TEST_F(FetchTest, CacheFolderProblemsGiveTheGeneralMessage) {
    // Parents are created when missing.
    cache = temp.path() / "a" / "b" / "c";
    EXPECT_EQ(fetch().release.version, "2.6.3");

    cache = temp.path() / "занято место";
    std::ofstream(cache) << "a file where the cache should be";
    EXPECT_EQ(fetch_error(), GENERAL);
    EXPECT_TRUE(fs::is_regular_file(cache));
    // The log carries the system's own text, and the path in UTF-8.
    const std::string detail = "Ошибка файловой системы: не удалось создать кэш релизов «" + utf8_text(cache) + "»: ";
    std::string logs;
    for (const auto& event : log.events)
        if (const auto* line = std::get_if<events::Log>(&event)) logs += line->text;
    const auto at = logs.find(detail);
    ASSERT_NE(at, std::string::npos) << logs;
    EXPECT_NE(logs[at + detail.size()], '\n') << "no system text: " << logs;
}

TEST_F(FetchTest, OptionalFilesAreCheckedLikeTheRest) {
    kitgen::KitOptions options;
    options.install_notes = false;
    use_kit(options);
    EXPECT_EQ(fetch().release.version, "2.6.3");
    const auto entries = cache_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(fs::exists(cache / entries[0] / "INSTALL.md"));
}

}  // namespace
}  // namespace lumivane::testing
