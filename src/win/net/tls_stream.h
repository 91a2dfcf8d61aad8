#pragma once
// HTTPS: TLS over a SocketStream through the system's own TLS stack (Schannel, reached through
// SSPI), with the system's certificate store deciding whom to trust. The handshake runs to its
// end and the server's certificate is checked, chain and host name as a browser checks them,
// before the stream exists, so no byte of a request can leave for a server that did not prove
// who it is. TLS 1.2 is the oldest version spoken. There is deliberately no way to relax any
// check: a certificate that does not check out is a failed connection.
#include <windows.h>
// SCH_CREDENTIALS and TLS_PARAMETERS, the newer systems' way to set the protocol floor.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/net/exchange.h"
#include "win/common/handle.h"
#include "win/net/socket_stream.h"

namespace tivolen::win {

class TlsStream final : public net::Stream {
public:
    // Runs the handshake with `host` (sent as the server name, and the name the certificate
    // must carry) over the connected socket, whose time-outs and stop token bound every wait.
    // Throws net::CertificateError when the certificate chain does not lead to a trusted root,
    // names another host, is expired or otherwise unfit for a server; tivolen::Error for every
    // other failure (the system's text).
    static std::unique_ptr<TlsStream> handshake(std::unique_ptr<SocketStream> socket,
                                                const std::string& host);

    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    void send(std::string_view bytes) override;
    // 0 when the server closed the connection, with or without TLS's own closing message.
    std::size_t receive(char* buffer, std::size_t capacity) override;
    bool replyWaiting() override;

private:
    explicit TlsStream(std::unique_ptr<SocketStream> socket);
    void acquireCredentials();
    void runHandshake();
    void continueHandshake(bool started);
    void verifyServer();
    void sendToken(const SecBuffer& token);
    bool decryptWaiting();
    // Reads more encrypted bytes from the socket; false when the peer closed.
    bool readMore();

    std::unique_ptr<SocketStream> socket_;
    std::wstring host_;
    CredentialsHandle credentials_;
    SecurityContext context_;
    SecPkgContext_StreamSizes sizes_{};
    std::string encrypted_;  // received, not yet decrypted
    std::string plain_;      // decrypted, not yet handed out
    std::size_t plainOffset_ = 0;
    bool closed_ = false;  // the peer closed (TLS close_notify or TCP)
};

// Why a certificate was refused, in words, for the system's policy error code.
std::string CertificateFailureText(unsigned long code);

}  // namespace tivolen::win
