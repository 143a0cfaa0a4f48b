#include "localui/instance_proof.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "common/json.hpp"
#include "localui/auth.hpp"

namespace orvit::localui {

namespace {

constexpr std::size_t kChallengeBytes = 32;

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

bool is_challenge(std::string_view text) {
  return text.size() == kChallengeBytes * 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::string> mint_instance_challenge() {
  std::array<unsigned char, kChallengeBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return lower_hex(bytes.data(), bytes.size());
}

std::string instance_proof(std::string_view instance_token, std::string_view challenge) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), instance_token.data(), static_cast<int>(instance_token.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac.data(), &size);
  return lower_hex(mac.data(), size);
}

bool instance_proof_matches(std::string_view instance_token, std::string_view challenge, std::string_view answer) {
  const std::string expected = instance_proof(instance_token, challenge);
  return answer.size() == expected.size() && CRYPTO_memcmp(answer.data(), expected.data(), expected.size()) == 0;
}

HttpResponse handle_instance_proof(std::string_view instance_token, const LocalRequest& request) {
  const json& body = *request.json_body;
  const auto it = body.is_object() ? body.find("challenge") : body.end();
  if (!body.is_object() || it == body.end() || !it->is_string() || !is_challenge(it->get_ref<const std::string&>())) {
    return json_err(400, "Expected a challenge");
  }
  return HttpResponse::json_value(json{{"proof", instance_proof(instance_token, it->get_ref<const std::string&>())}});
}

}  // namespace orvit::localui
