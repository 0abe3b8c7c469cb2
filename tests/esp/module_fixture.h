#pragma once
// The virtual module served on loopback in this process, and a client logger that keeps
// what it was told.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "esp/connection.h"
#include "esp/esp_error.h"
#include "serial/serial_port.h"
#include "virtual-module/virtual_module.h"

namespace lumivane::esp::testing {

class CaptureLogger final : public Logger {
public:
    void message(std::string_view text) override { add("message: " + std::string(text)); }
    void stage(std::string_view text) override { add("stage: " + std::string(text)); }
    void progress_label(std::string_view label) override { add("progress label: " + std::string(label)); }
    void prompt(std::string_view text) override { add("prompt: " + std::string(text)); }
    void progress(std::uint64_t done, std::uint64_t total) override {
        std::lock_guard lock(mutex_);
        last_progress_ = {done, total};
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::pair<std::uint64_t, std::uint64_t> last_progress() {
        std::lock_guard lock(mutex_);
        return last_progress_;
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::pair<std::uint64_t, std::uint64_t> last_progress_{};
};

inline virtual_module::Options module_options() {
    virtual_module::Options o;
    o.listen_host = "127.0.0.1";
    o.listen_port = 0;
    return o;
}

struct Module {
    explicit Module(virtual_module::Options options = module_options()) : vm(std::move(options)) {}

    // Three attempts, as the installer makes: the second holds GPIO0 low for 550 ms after EN
    // rises, so the module enters its loader even when a busy machine delivers the reset's
    // line changes late and close together (the first holds it 50 ms).
    std::unique_ptr<Connection> connect(int attempts = 3) {
        SerialBootloader bootloader(log);
        return bootloader.detect_chip(vm.url(), attempts);
    }

    virtual_module::VirtualModule vm;
    std::shared_ptr<CaptureLogger> log = std::make_shared<CaptureLogger>();
};

// A file in the test's temporary folder, removed with the object.
struct TemporaryFile {
    explicit TemporaryFile(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               (name + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {}
    ~TemporaryFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    void write(const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> read() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path path;
};

// Console lines from a port until one contains wanted (or the time is up); the lines seen.
inline std::vector<std::string> read_console_until(serial::SerialPort& port, const std::string& wanted,
                                                   std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    std::string partial;
    auto deadline = std::chrono::steady_clock::now() + limit;
    port.set_read_timeout(std::chrono::milliseconds(100));
    while (std::chrono::steady_clock::now() < deadline) {
        auto bytes = port.read(1024);
        for (auto b : bytes) {
            if (b == '\n') {
                if (!partial.empty() && partial.back() == '\r') partial.pop_back();
                lines.push_back(partial);
                partial.clear();
                if (lines.back().find(wanted) != std::string::npos) return lines;
            } else {
                partial.push_back(static_cast<char>(b));
            }
        }
    }
    return lines;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& fragment) {
    for (const auto& l : lines)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace lumivane::esp::testing
