#pragma once
// Expected failures as values. An Error keeps the outermost context sentence (what the user sees after
// sanitize_error_string), the chain of causes below it, and for cloud failures a kind and the HTTP status, so the
// running process can decide on kind and status while the texts stay exactly as worded.

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvit {

enum class ErrorKind {
  kOther,
  kIo,          // a local file or device operation failed
  kTransport,   // a cloud request could not be sent or its reply not received
  kHttpStatus,  // the peer answered with a refusal status
  kParse,       // a reply or a file could not be understood
  kCancelled,   // the operation was aborted on purpose
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther, std::optional<int> http_status = {});

  // Wraps this error under a new outermost context sentence; kind and status are kept.
  Error& with_context(std::string outer);
  [[nodiscard]] Error context(std::string outer) const&;
  [[nodiscard]] Error context(std::string outer) &&;

  // The outermost message: the one sentence shown to users.
  const std::string& message() const { return chain_.front(); }
  // Outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // "outer: cause: root cause", for the final "Error: " line and logs.
  std::string full_chain() const;

  ErrorKind kind() const { return kind_; }
  std::optional<int> http_status() const { return http_status_; }

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_;
  std::optional<int> http_status_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// An I/O error: the context sentence with the OS reason for errno value `err` as its cause.
Error errno_error(std::string context, int err);

}  // namespace orvit
