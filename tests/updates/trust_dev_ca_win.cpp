// lumivane-trust-dev-ca CA.pem: adds the dev build's CA to the machine's root certificates of
// the Windows it runs on. Run only inside the test's own Wine prefix, so that WinHTTP's own
// certificate checks accept the local release site there and nowhere else.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: lumivane-trust-dev-ca CA.pem\n", stderr);
        return 2;
    }
    std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    DWORD size = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                             nullptr, &size, nullptr, nullptr)) {
        std::fputs("lumivane-trust-dev-ca: no PEM certificate in the file\n", stderr);
        return 1;
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        std::fprintf(stderr, "lumivane-trust-dev-ca: the root store does not open (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                        size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "lumivane-trust-dev-ca: the certificate is not added (%lu)\n", error);
        return 1;
    }
    return 0;
}
