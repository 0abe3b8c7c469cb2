#pragma once
// Answers from a release site tree on disk (laid out by URL path, as kitgen writes it),
// with fault modes for tests and demos.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "release-site/site_server.h"

namespace lumivane::release_site {

struct SiteFault {
    enum class Kind {
        Status,         // status:N[:CODE]  any status with an error body (with that code)
        Redirect,       // redirect         302 to the same path
        Gzip,           // gzip             "Content-Encoding: gzip"
        WrongLength,    // wrong-length     a Content-Length one more than the file's size
        LongBody,       // long-body        one byte more than the file, no Content-Length
        ShortBody,      // short-body       the connection closes one byte before the end
        Stall,          // stall[:SECONDS]  half the body, then nothing for the stall time
        PointerChange,  // pointer-change   the version pointer gains a member after its first read
        Rollback,       // rollback         the version pointer names an older version
        BadDigest,      // bad-digest       one byte of the file changed, same size
    };
    Kind kind = Kind::Status;
    int status = 0;
    std::string code;
    std::optional<std::chrono::seconds> stall_for;  // stall:SECONDS; else the tree's stall time
    std::string target;  // a path suffix after "/"; empty: every path
};

// NAME[:ARGS][@TARGET]; fails with std::invalid_argument naming what is wrong.
SiteFault parse_fault(const std::string& text);
extern const char* const FAULT_HELP;

class SiteTree {
public:
    SiteTree(std::filesystem::path root, std::vector<SiteFault> faults,
             std::chrono::milliseconds stall_for = std::chrono::seconds(20));
    Answer answer(const RequestSeen& request);

private:
    bool applies(const SiteFault& fault, const std::string& path) const;
    std::filesystem::path root_;
    std::vector<SiteFault> faults_;
    std::chrono::milliseconds stall_for_;
    std::mutex mutex_;
    std::map<std::string, int> times_served_;
};

}  // namespace lumivane::release_site
