#include "core/relay/relay_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace orvane::core {

std::expected<std::size_t, std::string> add_system_roots(SSL_CTX* context) {
  // OpenSSL's default file and folder (the system's CA certificates); the folder is searched on
  // demand, so nothing is counted here.
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    char buffer[256] = "cannot use the default certificate paths";
    if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buffer, sizeof buffer);
    ERR_clear_error();
    return std::unexpected(std::string(buffer));
  }
  return std::size_t{0};
}

}  // namespace orvane::core
