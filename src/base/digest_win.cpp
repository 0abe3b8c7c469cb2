// Digests through Windows CNG (BCrypt).
#include "base/wide_text_win.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/digest.h"
#include "base/details.h"

namespace lumivane {
namespace {

const char* name_of(DigestStream::Algorithm algorithm) {
    return algorithm == DigestStream::Algorithm::Md5 ? "MD5" : "SHA-256";
}

[[noreturn]] void fail(DigestStream::Algorithm algorithm, const char* call, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    throw std::runtime_error(text::with_details(
        "Не удалось вычислить контрольную сумму: криптографическая служба Windows не предоставляет алгоритм. "
        "Перезапустите компьютер; если ошибка повторится, переустановите программу.",
        std::string(call) + " " + name_of(algorithm) + ", статус " + code + ": " +
            windows_status_message(status).value_or("система не описала этот статус")));
}

// One provider per algorithm for the whole process: opening one is far slower than a hash.
class Provider {
public:
    explicit Provider(DigestStream::Algorithm algorithm) {
        const wchar_t* id = algorithm == DigestStream::Algorithm::Md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
        status_ = BCryptOpenAlgorithmProvider(&handle_, id, nullptr, 0);
    }
    ~Provider() {
        if (BCRYPT_SUCCESS(status_)) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    BCRYPT_ALG_HANDLE handle(DigestStream::Algorithm algorithm) const {
        if (!BCRYPT_SUCCESS(status_)) fail(algorithm, "BCryptOpenAlgorithmProvider", status_);
        return handle_;
    }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_ = 0;
};

BCRYPT_ALG_HANDLE provider(DigestStream::Algorithm algorithm) {
    static const Provider md5(DigestStream::Algorithm::Md5);
    static const Provider sha256(DigestStream::Algorithm::Sha256);
    return (algorithm == DigestStream::Algorithm::Md5 ? md5 : sha256).handle(algorithm);
}

}  // namespace

struct DigestStream::State {
    Algorithm algorithm = Algorithm::Md5;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

DigestStream::DigestStream(Algorithm algorithm) : state_(std::make_unique<State>()) {
    state_->algorithm = algorithm;
    // Without an object buffer of ours CNG keeps the hash state itself.
    const NTSTATUS status = BCryptCreateHash(provider(algorithm), &state_->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
        state_->hash = nullptr;
        fail(algorithm, "BCryptCreateHash", status);
    }
}

DigestStream::~DigestStream() = default;

void DigestStream::update(std::span<const std::uint8_t> data) {
    // CNG takes at most a ULONG of bytes per call.
    while (!data.empty()) {
        const std::size_t piece = std::min<std::size_t>(data.size(), 0x40000000);
        const NTSTATUS status = BCryptHashData(state_->hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(piece), 0);
        if (!BCRYPT_SUCCESS(status)) fail(state_->algorithm, "BCryptHashData", status);
        data = data.subspan(piece);
    }
}

void DigestStream::finish(std::span<std::uint8_t> out) {
    const NTSTATUS status = BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    if (!BCRYPT_SUCCESS(status)) fail(state_->algorithm, "BCryptFinishHash", status);
}

}  // namespace lumivane
