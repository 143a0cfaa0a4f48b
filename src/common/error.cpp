#include "common/error.hpp"

#include <cstring>

namespace orvit {

Error::Error(std::string message, ErrorKind kind, std::optional<int> http_status)
    : chain_{std::move(message)}, kind_(kind), http_status_(http_status) {}

Error& Error::with_context(std::string outer) {
  chain_.insert(chain_.begin(), std::move(outer));
  return *this;
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  copy.with_context(std::move(outer));
  return copy;
}

Error Error::context(std::string outer) && {
  with_context(std::move(outer));
  return std::move(*this);
}

std::string Error::full_chain() const {
  std::string text;
  for (const auto& part : chain_) {
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text;
}

Error errno_error(std::string context, int err) {
  Error error(std::strerror(err), ErrorKind::kIo);
  return std::move(error).context(std::move(context));
}

}  // namespace orvit
