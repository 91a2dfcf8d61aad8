// The words a refused server certificate is reported in: Schannel's codes and the chain
// policy's codes for the same reason read the same.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "win/net/tls_stream.h"

namespace {

TEST(CertificateFailureText, EachCodeReadsAsItsReasonWithTheCodeBehind) {
    struct Case {
        HRESULT code;
        const char* reason;
    };
    const Case cases[] = {
        {CERT_E_UNTRUSTEDROOT, "not issued by a trusted authority"},
        {CERT_E_CHAINING, "not issued by a trusted authority"},
        {SEC_E_UNTRUSTED_ROOT, "not issued by a trusted authority"},
        {SEC_E_ISSUING_CA_UNTRUSTED, "not issued by a trusted authority"},
        {CERT_E_CN_NO_MATCH, "for another host name"},
        {SEC_E_WRONG_PRINCIPAL, "for another host name"},
        {CERT_E_EXPIRED, "has expired or is not yet valid"},
        {SEC_E_CERT_EXPIRED, "has expired or is not yet valid"},
        {CRYPT_E_REVOKED, "has been revoked"},
        {CERT_E_WRONG_USAGE, "not meant for a web server"},
        {SEC_E_CERT_WRONG_USAGE, "not meant for a web server"},
        {E_FAIL, "was refused"},
    };
    for (const Case& c : cases) {
        const unsigned long code = static_cast<unsigned long>(c.code);
        const std::string text = tivolen::win::CertificateFailureText(code);
        EXPECT_EQ(text.rfind("The server's certificate ", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << std::hex << code << ": " << text;
        EXPECT_EQ(text.back(), ')') << text;
    }
}

}  // namespace
