#include "release-site/site_tree.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "updates/site_rules.h"

namespace lumivane::release_site {
namespace fs = std::filesystem;
namespace {

const std::map<std::string, SiteFault::Kind> FAULT_NAMES{
    {"status", SiteFault::Kind::Status},
    {"redirect", SiteFault::Kind::Redirect},
    {"gzip", SiteFault::Kind::Gzip},
    {"wrong-length", SiteFault::Kind::WrongLength},
    {"long-body", SiteFault::Kind::LongBody},
    {"short-body", SiteFault::Kind::ShortBody},
    {"stall", SiteFault::Kind::Stall},
    {"pointer-change", SiteFault::Kind::PointerChange},
    {"rollback", SiteFault::Kind::Rollback},
    {"bad-digest", SiteFault::Kind::BadDigest},
};

bool is_file_fault(SiteFault::Kind kind) {
    using K = SiteFault::Kind;
    return kind == K::WrongLength || kind == K::LongBody || kind == K::ShortBody || kind == K::Stall ||
           kind == K::BadDigest;
}

bool is_pointer_fault(SiteFault::Kind kind) {
    return kind == SiteFault::Kind::PointerChange || kind == SiteFault::Kind::Rollback;
}

Answer json_answer(int status, const nlohmann::ordered_json& body) {
    Answer answer;
    answer.status = status;
    answer.body = body.dump();
    answer.headers = {{"Content-Type", "application/json"}};
    return answer;
}

Answer not_found() { return json_answer(404, {{"error", {{"code", "not_found"}}}}); }

// A version lower than `version`: one less in its last component that is not zero.
std::string older_version(const std::string& version) {
    std::vector<unsigned long long> parts;
    std::stringstream in(version);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(std::stoull(part));
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (*it > 0) {
            --*it;
            std::string out;
            for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + std::to_string(parts[i]);
            return out;
        }
    }
    throw std::runtime_error("no version is older than " + version);
}

}  // namespace

const char* const FAULT_HELP =
    "faults (NAME[:ARGS][@PATH-SUFFIX]):\n"
    "  status:N[:CODE]   answer status N with an error body carrying CODE (every path)\n"
    "  redirect          answer 302 to the same path (every path)\n"
    "  gzip              send \"Content-Encoding: gzip\" (every path)\n"
    "  wrong-length      Content-Length one more than the file (firmware.bin)\n"
    "  long-body         one byte more than the file, without Content-Length (firmware.bin)\n"
    "  short-body        close the connection one byte before the end (firmware.bin)\n"
    "  stall[:SECONDS]   send half of the file, then nothing for SECONDS (20 unless given, at\n"
    "                    most 3600) or until the site stops (firmware.bin)\n"
    "  pointer-change    the version pointer gains a member after its first read\n"
    "  rollback          the version pointer names an older version\n"
    "  bad-digest        change one byte of the file, same size (firmware.bin)\n";

SiteFault parse_fault(const std::string& text) {
    SiteFault fault;
    std::string spec = text;
    if (const auto at = spec.find('@'); at != std::string::npos) {
        fault.target = spec.substr(at + 1);
        spec.resize(at);
        if (fault.target.empty()) throw std::invalid_argument("empty path after '@' in fault '" + text + "'");
    }
    std::vector<std::string> parts;
    std::stringstream in(spec);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    const auto kind = parts.empty() ? FAULT_NAMES.end() : FAULT_NAMES.find(parts[0]);
    if (kind == FAULT_NAMES.end()) throw std::invalid_argument("unknown fault '" + text + "'");
    fault.kind = kind->second;
    if (fault.kind == SiteFault::Kind::Status) {
        if (parts.size() < 2 || parts.size() > 3) throw std::invalid_argument("status needs status:N[:CODE]");
        try {
            fault.status = std::stoi(parts[1]);
        } catch (const std::exception&) {
            throw std::invalid_argument("not a status number in '" + text + "'");
        }
        if (fault.status < 100 || fault.status > 999) throw std::invalid_argument("status out of range in '" + text + "'");
        if (parts.size() == 3) fault.code = parts[2];
    } else if (fault.kind == SiteFault::Kind::Stall && parts.size() == 2) {
        const std::string& seconds = parts[1];
        const bool digits = !seconds.empty() && seconds.size() <= 4 && seconds.find_first_not_of("0123456789") == std::string::npos;
        const int value = digits ? std::stoi(seconds) : 0;
        if (value < 1 || value > 3600) throw std::invalid_argument("stall needs stall[:SECONDS], 1 to 3600, not '" + text + "'");
        fault.stall_for = std::chrono::seconds(value);
    } else if (parts.size() != 1) {
        throw std::invalid_argument("fault '" + parts[0] + "' takes no arguments");
    }
    if (fault.target.empty()) {
        if (is_file_fault(fault.kind)) fault.target = "firmware.bin";
        if (is_pointer_fault(fault.kind)) fault.target = "version.json";
    }
    return fault;
}

SiteTree::SiteTree(fs::path root, std::vector<SiteFault> faults, std::chrono::milliseconds stall_for)
    : root_(std::move(root)), faults_(std::move(faults)), stall_for_(stall_for) {
    if (!fs::is_directory(root_)) throw std::invalid_argument("no site folder '" + root_.string() + "'");
}

bool SiteTree::applies(const SiteFault& fault, const std::string& path) const {
    if (fault.target.empty()) return true;
    return path == fault.target || path == "/" + fault.target || path.ends_with("/" + fault.target);
}

Answer SiteTree::answer(const RequestSeen& request) {
    const std::string& path = request.path;
    int times = 0;
    {
        std::lock_guard lock(mutex_);
        times = ++times_served_[path];
    }
    for (const auto& fault : faults_) {
        if (!applies(fault, path)) continue;
        if (fault.kind == SiteFault::Kind::Status) {
            nlohmann::ordered_json error = {{"message", "fault mode of the local release site"}};
            if (!fault.code.empty()) error = {{"code", fault.code}};
            return json_answer(fault.status, {{"error", error}});
        }
        if (fault.kind == SiteFault::Kind::Redirect) {
            Answer answer;
            answer.status = 302;
            answer.headers = {{"Location", "https://" + std::string(RELEASE_HOST) + path}};
            answer.body = "Found";
            return answer;
        }
    }

    // Only plain paths below the root: no "..", no empty segments.
    if (path.size() < 2 || path[0] != '/' || path.find("//") != std::string::npos) return not_found();
    const fs::path relative = fs::path(path.substr(1)).lexically_normal();
    for (const auto& segment : relative)
        if (segment == ".." || segment == ".") return not_found();
    const fs::path file = root_ / relative;
    if (!fs::is_regular_file(file)) return not_found();
    std::ifstream in(file, std::ios::binary);
    Answer answer;
    answer.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return json_answer(500, {{"error", {{"code", "service_unavailable"}}}});
    if (path.ends_with(".json")) answer.headers = {{"Content-Type", "application/json"}};

    for (const auto& fault : faults_) {
        if (!applies(fault, path)) continue;
        std::string& body = answer.body;
        switch (fault.kind) {
            case SiteFault::Kind::Gzip:
                answer.headers.emplace_back("Content-Encoding", "gzip");
                break;
            case SiteFault::Kind::WrongLength:
                answer.content_length = std::to_string(body.size() + 1);
                break;
            case SiteFault::Kind::LongBody:
                body.push_back('\n');
                answer.framing = Answer::Framing::Close;
                break;
            case SiteFault::Kind::ShortBody:
                if (!body.empty()) answer.cut_after = body.size() - 1;
                break;
            case SiteFault::Kind::Stall:
                answer.stall_after = body.size() / 2;
                answer.stall_for = fault.stall_for ? std::chrono::milliseconds(*fault.stall_for) : stall_for_;
                break;
            case SiteFault::Kind::BadDigest:
                if (!body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
                break;
            case SiteFault::Kind::PointerChange:
                if (times >= 2) {
                    auto pointer = nlohmann::ordered_json::parse(body);
                    pointer["republished"] = times;
                    body = pointer.dump(2) + "\n";
                }
                break;
            case SiteFault::Kind::Rollback: {
                auto pointer = nlohmann::ordered_json::parse(body);
                const std::string older = older_version(pointer.at("version").get<std::string>());
                pointer["version"] = older;
                pointer["release"] = "releases/" + older + "/release.json";
                body = pointer.dump(2) + "\n";
                break;
            }
            case SiteFault::Kind::Status:
            case SiteFault::Kind::Redirect:
                break;
        }
    }
    return answer;
}

}  // namespace lumivane::release_site
