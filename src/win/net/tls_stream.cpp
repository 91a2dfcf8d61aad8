#include "win/net/tls_stream.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/error.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

// Stream TLS, confidentiality and the record checks; the system allocates the handshake's tokens.
constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
constexpr DWORD kAcceptedProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr DWORD kRefusedProtocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
// No TLS record is near this size; a peer that sends this much without completing one is broken.
constexpr std::size_t kMaxPendingEncrypted = 256 * 1024;

bool IsCertificateStatus(long code) {
    switch (static_cast<unsigned long>(code)) {
        case static_cast<unsigned long>(SEC_E_UNTRUSTED_ROOT):
        case static_cast<unsigned long>(SEC_E_WRONG_PRINCIPAL):
        case static_cast<unsigned long>(SEC_E_CERT_EXPIRED):
        case static_cast<unsigned long>(SEC_E_CERT_UNKNOWN):
        case static_cast<unsigned long>(SEC_E_CERT_WRONG_USAGE):
        case static_cast<unsigned long>(SEC_E_ISSUING_CA_UNTRUSTED):
        case static_cast<unsigned long>(CRYPT_E_REVOKED):
            return true;
        default:
            // CERT_E_*: the certificate errors' own facility range.
            return (static_cast<unsigned long>(code) & 0xFFFFFF00u) == 0x800B0100u;
    }
}

[[noreturn]] void ThrowStatus(SECURITY_STATUS status, const char* during) {
    if (IsCertificateStatus(status))
        throw net::CertificateError(CertificateFailureText(static_cast<unsigned long>(status)));
    throw Error(std::string(during) + ": " + HresultMessage(status));
}

}  // namespace

std::string CertificateFailureText(unsigned long code) {
    // Schannel reports a refused chain in SEC_E_ codes, the chain policy in CERT_E_ codes; the
    // same reason reads the same whichever side found it.
    struct Reason {
        std::initializer_list<HRESULT> codes;
        const char* text;
    };
    static const Reason kReasons[] = {
        {{CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING, SEC_E_UNTRUSTED_ROOT, SEC_E_ISSUING_CA_UNTRUSTED},
         "The server's certificate was not issued by a trusted authority."},
        {{CERT_E_CN_NO_MATCH, SEC_E_WRONG_PRINCIPAL}, "The server's certificate is for another host name."},
        {{CERT_E_EXPIRED, SEC_E_CERT_EXPIRED}, "The server's certificate has expired or is not yet valid."},
        {{CRYPT_E_REVOKED}, "The server's certificate has been revoked."},
        {{CERT_E_WRONG_USAGE, SEC_E_CERT_WRONG_USAGE},
         "The server's certificate is not meant for a web server."},
    };
    std::string text = "The server's certificate was refused.";
    for (const Reason& reason : kReasons)
        for (const HRESULT c : reason.codes)
            if (static_cast<unsigned long>(c) == code) text = reason.text;
    return text + " (" + ErrorCodeText(code) + ")";
}

TlsStream::TlsStream(std::unique_ptr<SocketStream> socket) : socket_(std::move(socket)) {}

TlsStream::~TlsStream() = default;

std::unique_ptr<TlsStream> TlsStream::handshake(std::unique_ptr<SocketStream> socket,
                                                const std::string& host) {
    std::unique_ptr<TlsStream> stream(new TlsStream(std::move(socket)));
    stream->host_ = Widen(host);
    stream->runHandshake();
    stream->verifyServer();
    return stream;
}

void TlsStream::acquireCredentials() {
    TimeStamp expiry{};
    // Schannel checks the chain too (the system's default validation); verifyServer checks it
    // again with the browsers' policy and the host name, so the result never rests on a flag.
    // Newer systems take the protocol floor through SCH_CREDENTIALS; older ones (and Wine)
    // only know SCHANNEL_CRED, which names the versions to speak.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = kRefusedProtocols;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = SCH_CRED_AUTO_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    CredHandle credentials{};
    SECURITY_STATUS status =
        ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                    nullptr, &modern, nullptr, nullptr, &credentials, &expiry);
    if (status != SEC_E_OK) {
        SCHANNEL_CRED classic{};
        classic.dwVersion = SCHANNEL_CRED_VERSION;
        classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        classic.dwFlags = SCH_CRED_AUTO_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        status =
            ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                        nullptr, &classic, nullptr, nullptr, &credentials, &expiry);
    }
    if (status != SEC_E_OK) ThrowStatus(status, "TLS is not available");
    credentials_.reset(credentials);
}

void TlsStream::sendToken(const SecBuffer& token) {
    if (token.pvBuffer && token.cbBuffer > 0)
        socket_->send(std::string_view(static_cast<const char*>(token.pvBuffer), token.cbBuffer));
}

bool TlsStream::readMore() {
    if (encrypted_.size() > kMaxPendingEncrypted) throw Error("서버가 너무 긴 TLS 레코드를 보냈습니다.");
    char buffer[16 * 1024];
    const std::size_t n = socket_->receive(buffer, sizeof buffer);
    if (n == 0) return false;
    encrypted_.append(buffer, n);
    return true;
}

// The client's side of the handshake: tokens go out as the system makes them, the server's
// records go in until the system says the handshake is complete.
void TlsStream::continueHandshake(bool started) {
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    ULONG attributes = 0;
    if (!started) {
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        CtxtHandle context{};
        status = ::InitializeSecurityContextW(credentials_.get(), nullptr,
                                              const_cast<wchar_t*>(host_.c_str()), kContextRequest, 0, 0,
                                              nullptr, 0, &context, &outDesc, &attributes, nullptr);
        // The token is the system's to take back, whichever way this ends.
        const ContextBuffer token(out.pvBuffer);
        if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) ThrowStatus(status, "TLS handshake");
        context_.reset(context);
        sendToken(out);
    }
    // After a start, the server's first records are still to come; a handshake message that
    // arrived with data (renegotiation, TLS 1.3's tickets) is already in encrypted_.
    bool needMore = !started;
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) {
        if (needMore && !readMore()) throw Error("서버가 TLS 핸드셰이크 도중에 연결을 끊었습니다.");
        SecBuffer in[2] = {{static_cast<ULONG>(encrypted_.size()), SECBUFFER_TOKEN, encrypted_.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        status = ::InitializeSecurityContextW(credentials_.get(), context_.get(),
                                              const_cast<wchar_t*>(host_.c_str()), kContextRequest, 0, 0,
                                              &inDesc, 0, nullptr, &outDesc, &attributes, nullptr);
        const ContextBuffer token(out.pvBuffer);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needMore = true;
            continue;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS)
            throw Error("서버가 클라이언트 인증서를 요구하지만 이 프로그램에는 없습니다.");
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) ThrowStatus(status, "TLS handshake");
        sendToken(out);
        // What the system did not use belongs to the next record.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
            encrypted_.erase(0, encrypted_.size() - in[1].cbBuffer);
        else
            encrypted_.clear();
        needMore = encrypted_.empty();
    }
}

void TlsStream::runHandshake() {
    acquireCredentials();
    continueHandshake(false);

    SecPkgContext_ConnectionInfo info{};
    SECURITY_STATUS status = ::QueryContextAttributesW(context_.get(), SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) ThrowStatus(status, "TLS connection");
    // The floor is asked of the system above; this makes sure no system spoke below it.
    if ((info.dwProtocol & kAcceptedProtocols) == 0)
        throw Error("서버가 이 프로그램이 받아들이는 TLS 버전(1.2 이상)을 제공하지 않습니다.");
    status = ::QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) ThrowStatus(status, "TLS connection");
}

// The browsers' check, done here whatever Schannel checked already: the chain leads to a root
// the system trusts, each certificate is within its dates and fit for a server, and the last
// one names the host the address names.
void TlsStream::verifyServer() {
    CertificateHandle owned;
    const SECURITY_STATUS status =
        ::QueryContextAttributesW(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, owned.put());
    if (status != SEC_E_OK || !owned) throw net::CertificateError("The server sent no certificate.");
    const PCCERT_CONTEXT certificate = owned.get();

    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH),
                      const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO), const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(std::size(usages));
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    CertificateChain ownedChain;
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0,
                                   nullptr, ownedChain.put()) ||
        !ownedChain)
        throw net::CertificateError("The server's certificate could not be checked: " +
                                    Win32ErrorMessage(::GetLastError()));
    const PCCERT_CHAIN_CONTEXT chain = ownedChain.get();

    // The chain's own verdict first: some systems' SSL policy overlooks a chain that stops short
    // of any root (the server sent only its own certificate, from an authority nobody here
    // knows). Revocation was not asked for, so no revocation bit can be set.
    if (const DWORD trust = chain->TrustStatus.dwErrorStatus; trust != CERT_TRUST_NO_ERROR) {
        unsigned long code = static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT);
        if (trust & CERT_TRUST_IS_NOT_TIME_VALID)
            code = static_cast<unsigned long>(CERT_E_EXPIRED);
        else if (trust & CERT_TRUST_IS_REVOKED)
            code = static_cast<unsigned long>(CRYPT_E_REVOKED);
        else if (trust & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
            code = static_cast<unsigned long>(CERT_E_WRONG_USAGE);
        else if (trust & CERT_TRUST_IS_PARTIAL_CHAIN)
            code = static_cast<unsigned long>(CERT_E_CHAINING);
        else if (!(trust & CERT_TRUST_IS_UNTRUSTED_ROOT))
            code = static_cast<unsigned long>(TRUST_E_FAIL);
        throw net::CertificateError(CertificateFailureText(code));
    }

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = 0;  // nothing ignored
    ssl.pwszServerName = const_cast<wchar_t*>(host_.c_str());
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policyStatus{};
    policyStatus.cbSize = sizeof policyStatus;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus))
        throw net::CertificateError("The server's certificate could not be checked: " +
                                    Win32ErrorMessage(::GetLastError()));
    if (policyStatus.dwError != 0) throw net::CertificateError(CertificateFailureText(policyStatus.dwError));
}

void TlsStream::send(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t most = std::max<std::size_t>(sizes_.cbMaximumMessage, 1);
    do {
        const std::size_t n = std::min(bytes.size(), most);
        std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
        std::memcpy(record.data() + sizes_.cbHeader, bytes.data(), n);
        SecBuffer buffers[4] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<ULONG>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = ::EncryptMessage(context_.get(), 0, &desc, 0);
        if (status != SEC_E_OK) ThrowStatus(status, "TLS");
        // Header and data may come out shorter than reserved; the pieces stay where they were put.
        std::string out;
        out.reserve(record.size());
        out.append(static_cast<const char*>(buffers[0].pvBuffer), buffers[0].cbBuffer);
        out.append(static_cast<const char*>(buffers[1].pvBuffer), buffers[1].cbBuffer);
        out.append(static_cast<const char*>(buffers[2].pvBuffer), buffers[2].cbBuffer);
        socket_->send(out);
        bytes.remove_prefix(n);
    } while (!bytes.empty());
}

// Decrypts the complete records waiting in encrypted_ into plain_; false when what is left is
// an incomplete record (or nothing).
bool TlsStream::decryptWaiting() {
    bool progress = false;
    while (!encrypted_.empty() && !closed_) {
        SecBuffer buffers[4] = {{static_cast<ULONG>(encrypted_.size()), SECBUFFER_DATA, encrypted_.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = ::DecryptMessage(context_.get(), &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) break;
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
            ThrowStatus(status, "TLS");
        std::string extra;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                if (plainOffset_ == plain_.size()) {
                    plain_.clear();
                    plainOffset_ = 0;
                }
                plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            }
        }
        encrypted_ = std::move(extra);
        progress = true;
        if (status == SEC_I_CONTEXT_EXPIRED) closed_ = true;  // the server's close_notify
        if (status == SEC_I_RENEGOTIATE) {
            // TLS 1.3's messages after the handshake (tickets, key updates) and a renegotiation
            // go back through the handshake call; a new certificate is checked like the first.
            continueHandshake(true);
            verifyServer();
        }
    }
    return progress;
}

std::size_t TlsStream::receive(char* buffer, std::size_t capacity) {
    for (;;) {
        if (plainOffset_ < plain_.size()) {
            const std::size_t n = std::min(capacity, plain_.size() - plainOffset_);
            std::memcpy(buffer, plain_.data() + plainOffset_, n);
            plainOffset_ += n;
            return n;
        }
        if (closed_) return 0;
        if (decryptWaiting()) continue;
        if (!readMore()) {
            // A close in the middle of a record is a cut connection; between records it is the
            // server's end of the reply, which the HTTP framing judges.
            if (!encrypted_.empty()) throw Error("서버가 TLS 레코드 도중에 연결을 끊었습니다.");
            closed_ = true;
            return 0;
        }
    }
}

bool TlsStream::replyWaiting() {
    // Only data counts: TLS 1.3 servers send session tickets right after the handshake, which
    // make the socket readable without being an answer.
    while (plainOffset_ == plain_.size() && !closed_ && socket_->replyWaiting()) {
        if (!readMore()) {
            closed_ = true;
            break;
        }
        decryptWaiting();
    }
    return plainOffset_ < plain_.size() || closed_;
}

}  // namespace tivolen::win
