// Digests through OpenSSL's libcrypto, everywhere but Windows.
#include <openssl/evp.h>

#include <stdexcept>

#include "base/digest.h"
#include "base/details.h"

namespace lumivane {

struct DigestStream::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

DigestStream::DigestStream(Algorithm algorithm) : state_(std::make_unique<State>()) {
    const EVP_MD* method = algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256();
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || !method || EVP_DigestInit_ex(state_->context, method, nullptr) != 1)
        throw std::runtime_error(text::with_details("Не удалось вычислить контрольную сумму: криптографическая библиотека "
                                                    "не предоставляет алгоритм. Переустановите программу.",
                                                    std::string("OpenSSL ") + (algorithm == Algorithm::Md5 ? "MD5" : "SHA-256")));
}

DigestStream::~DigestStream() = default;

void DigestStream::update(std::span<const std::uint8_t> data) {
    EVP_DigestUpdate(state_->context, data.data(), data.size());
}

void DigestStream::finish(std::span<std::uint8_t> out) {
    unsigned length = 0;
    EVP_DigestFinal_ex(state_->context, out.data(), &length);
}

}  // namespace lumivane
