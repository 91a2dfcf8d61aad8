// Makes a test certificate authority trusted in this Wine prefix (the machine's "Root" store,
// where the chain engine finds its roots), or removes it again. Only for test prefixes: it
// trusts whatever file it is given.
//   trust_root add ca.pem      replaces any earlier authority of the same subject
//   trust_root remove ca.pem
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: trust_root add|remove CERT.pem\n", stderr);
        return 2;
    }
    const std::wstring command = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() || !::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                               CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        std::fputs("trust_root: not a PEM certificate\n", stderr);
        return 1;
    }
    std::vector<BYTE> der(size);
    ::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                           &size, nullptr, nullptr);
    PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (!cert) {
        std::fputs("trust_root: the certificate cannot be read\n", stderr);
        return 1;
    }
    // The registry store itself: Wine's system "Root" store takes additions only in memory.
    HCERTSTORE root =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) {
        std::fprintf(stderr, "trust_root: cannot open the Root store (%lu)\n", ::GetLastError());
        return 1;
    }
    // Earlier runs' authorities of the same name go first: each run makes a new key.
    for (;;) {
        PCCERT_CONTEXT old = ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                          &cert->pCertInfo->Subject, nullptr);
        if (!old) break;
        ::CertDeleteCertificateFromStore(old);
    }
    int rc = 0;
    if (command == L"add" && !::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::fprintf(stderr, "trust_root: cannot add the certificate (%lu)\n", ::GetLastError());
        rc = 1;
    }
    ::CertFreeCertificateContext(cert);
    ::CertCloseStore(root, 0);
    return rc;
}
