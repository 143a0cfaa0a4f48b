#pragma once
// TlsFrontProxy: TLS in front of the plain fake cloud, for the wss tests. It listens on 127.0.0.1 (port 0) with a
// fresh self-signed certificate for the name "localhost" (not for 127.0.0.1), and pipes each connection, once its TLS
// handshake is done, to the fake cloud's plain port. Runs on a thread of its own; destroying it closes everything.

#include <cstdint>
#include <memory>
#include <string>

namespace orvit::fake_cloud {

class TlsFrontProxy {
 public:
  // Throws std::runtime_error when the certificate or the listener cannot be set up.
  static std::unique_ptr<TlsFrontProxy> start(std::uint16_t backend_port);
  ~TlsFrontProxy();

  std::uint16_t port() const;
  // The certificate in PEM form: a client that should trust the proxy adds it as a root.
  const std::string& certificate_pem() const;

  struct Impl;

 private:
  TlsFrontProxy();
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvit::fake_cloud
