/*
 * Builds an Operations table whose callbacks, all but library_versions, read their configuration
 * from and record their arguments into a FakeState that each lambda holds through a captured
 * shared_ptr. Each task-like callback copies what it needs under the state's mutex. It then emits
 * its stage and progress events, runs the test's optional during hook, and only after that throws
 * the configured failure or returns the configured result. The lock is released before emit and
 * the hook run, so a hook may block waiting on the test, or lock the state itself, without
 * deadlocking.
 */
#include "fake_operations.h"

#include <utility>

#include "serial/serial_error.h"


namespace lumivane::testing {

// The images and their contents are fixed and only the version differs, so tests can tell releases
// apart by version alone.
Release sample_release(const std::string& version) {
    Release release;
    release.version = version;
    release.images = {{0x1000, Bytes(64, 0xE9)},
                      {0x8000, Bytes(32, 0xAA)},
                      {0xE000, Bytes(0x2000, 0xFF)},
                      {0x10000, Bytes(128, 0xE9)}};
    return release;
}

Operations fake_operations(const std::shared_ptr<FakeState>& state) {
    Operations operations;
    // Counts the call. When list_opens_port is set and the serial switch has been thrown, it fails
    // with a Forbidden SerialError carrying the switch's message, as the serial layer refuses an
    // open; otherwise it returns the configured ports.
    operations.list_ports = [state] {
        std::lock_guard lock(state->mutex);
        ++state->list_calls;
        if (state->list_opens_port && !state->serial_forbidden.empty()) {
            throw serial::SerialError(serial::SerialError::Kind::Forbidden, state->serial_forbidden);
        }
        return state->ports;
    };
    operations.driver_advice = [state] {
        std::lock_guard lock(state->mutex);
        ++state->advice_calls;
        return state->driver_advice;
    };
    operations.fetch_latest = [state](const std::filesystem::path& cache, const Emit& emit,
                                      const std::optional<std::string>& minimum) {
        // Copied under the lock and used after it is released: std::mutex is not recursive, so a
        // hook that locked the state while the mutex was held would deadlock.
        std::function<void(const Emit&)> during;
        std::string failure, version;
        {
            std::lock_guard lock(state->mutex);
            state->fetch_minimums.push_back(minimum);
            state->fetch_caches.push_back(cache);
            during = state->during_fetch;
            failure = state->fetch_failure;
            version = state->site_version;
        }
        emit(events::Stage{"Проверка последней версии ESP32 Lumivane на сайте"});
        emit(events::Progress{50.0});
        if (during) during(emit);
        // The failure is thrown only after the hook has run, so a test can hold a fetch open and
        // still have it fail afterwards.
        if (!failure.empty()) throw UpdateError(failure);
        // The downloaded folder is the cache joined with the version and a fixed suffix: for
        // site_version "2.6.3" and cache /c it is /c/2.6.3-1700000000000000000.
        return DownloadedRelease{sample_release(version), cache / (version + "-1700000000000000000")};
    };
    operations.install = [state](const Release& release, const std::string& port, std::uint32_t baud,
                                 bool replace, const std::filesystem::path& backups,
                                 const Emit& emit) {
        std::function<void(const Emit&)> during;
        std::string failure;
        InstallResult result;
        {
            std::lock_guard lock(state->mutex);
            // Every install is recorded, even one configured to fail, so tests can check the
            // arguments the window passed.
            state->installs.push_back({release.version, port, baud, replace, backups});
            during = state->during_install;
            failure = state->install_failure;
            result = state->install_result;
        }
        emit(events::Stage{"Подключение и проверка модуля"});
        if (during) during(emit);
        if (!failure.empty()) throw InstallError(failure);
        return result;
    };
    operations.check_module = [state](const Emit& emit, const std::string& port) {
        std::string failure;
        Device device;
        std::function<void(const Emit&)> during;
        {
            std::lock_guard lock(state->mutex);
            state->checked_ports.push_back(port);
            failure = state->check_failure;
            device = state->device;
            during = state->during_check;
        }
        emit(events::Stage{"Проверка модуля без записи flash"});
        if (during) during(emit);
        // On failure neither the Device event nor the compatibility stage is emitted; the window
        // sees only the opening stage.
        if (!failure.empty()) throw InstallError(failure);
        emit(events::Device{device});
        emit(events::Stage{"Модуль совместим. Можно выполнять установку."});
    };
    operations.reset_passwords = [state](const Emit& emit, const std::string& port,
                                         const std::string& version) {
        std::string failure;
        std::function<void(const Emit&)> during;
        {
            std::lock_guard lock(state->mutex);
            state->resets.emplace_back(port, version);
            failure = state->reset_failure;
            during = state->during_reset;
        }
        emit(events::Stage{"Отправка команды сброса паролей и ожидание перезапуска"});
        if (during) during(emit);
        if (!failure.empty()) throw InstallError(failure);
        // Progress 100 is emitted only when no failure was configured.
        emit(events::Progress{100.0});
    };
    // Fixed names that never touch the state, so a self-test report built on these operations
    // shows fake-1 and fake-2.
    operations.library_versions = [] {
        return LibraryVersions{{"bootloader_client_version", "fake-1"}, {"serial_port_version", "fake-2"}};
    };
    // Only records the message; list_ports reads it to imitate a forbidden open.
    operations.forbid_serial_open = [state](const std::string& message) {
        std::lock_guard lock(state->mutex);
        state->serial_forbidden = message;
    };
    // Recorded for tests to inspect; none of the fake callbacks here read network_forbidden.
    operations.forbid_network_connect = [state](const std::string& message) {
        std::lock_guard lock(state->mutex);
        state->network_forbidden = message;
    };
    return operations;
}

}  // namespace lumivane::testing
