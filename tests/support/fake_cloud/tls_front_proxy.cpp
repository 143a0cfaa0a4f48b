#include "fake_cloud/tls_front_proxy.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <thread>

#include "common/no_throw.hpp"

namespace orvit::fake_cloud {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

std::string to_pem(bool key, EVP_PKEY* pkey, X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  const int ok = key ? PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr)
                     : PEM_write_bio_X509(bio.get(), cert);
  if (ok != 1) throw std::runtime_error("PEM encoding failed");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("certificate extension failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A P-256 key and a self-signed certificate for the name localhost (not its address), valid for one day; both
// as PEM.
std::pair<std::string, std::string> self_signed_localhost() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("key generation failed");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate signing failed");
  return {to_pem(true, key.get(), nullptr), to_pem(false, nullptr, cert.get())};
}

template <class From, class To>
asio::awaitable<void> pipe(From& from, To& to) {
  char buffer[16 * 1024];
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), kNoThrow);
    if (ec) break;
    auto [wec, written] = co_await asio::async_write(to, asio::buffer(buffer, n), kNoThrow);
    if (wec) break;
  }
  boost::system::error_code ignored;
  to.lowest_layer().close(ignored);
  from.lowest_layer().close(ignored);
}

}  // namespace

struct TlsFrontProxy::Impl {
  asio::io_context io{1};
  ssl::context context{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t backend_port = 0;
  std::uint16_t port = 0;
  std::string certificate;
  std::thread thread;

  asio::awaitable<void> relay(tcp::socket socket) {
    auto front = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), context);
    auto [hec] = co_await front->async_handshake(ssl::stream_base::server, kNoThrow);
    if (hec) co_return;
    auto back = std::make_shared<tcp::socket>(io);
    auto [cec] = co_await back->async_connect({asio::ip::make_address("127.0.0.1"), backend_port}, kNoThrow);
    if (cec) co_return;
    asio::co_spawn(
        io, [front, back]() -> asio::awaitable<void> { co_await pipe(*back, *front); }, asio::detached);
    co_await pipe(*front, *back);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
      if (ec) co_return;
      asio::co_spawn(io, relay(std::move(socket)), asio::detached);
    }
  }
};

TlsFrontProxy::TlsFrontProxy() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<TlsFrontProxy> TlsFrontProxy::start(std::uint16_t backend_port) {
  std::unique_ptr<TlsFrontProxy> proxy(new TlsFrontProxy());
  Impl& impl = *proxy->impl_;
  auto [key_pem, cert_pem] = self_signed_localhost();
  impl.certificate = cert_pem;
  impl.context.use_certificate_chain(asio::buffer(cert_pem));
  impl.context.use_private_key(asio::buffer(key_pem), ssl::context::pem);
  impl.backend_port = backend_port;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  impl.port = impl.acceptor.local_endpoint().port();
  asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
  impl.thread = std::thread([&impl] { impl.io.run(); });
  return proxy;
}

TlsFrontProxy::~TlsFrontProxy() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t TlsFrontProxy::port() const { return impl_->port; }

const std::string& TlsFrontProxy::certificate_pem() const { return impl_->certificate; }

}  // namespace orvit::fake_cloud
