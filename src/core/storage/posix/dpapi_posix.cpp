// Stand-in for the Windows data-protection API on other systems: AES-256-GCM under a per-user
// 32-byte key kept in a file that only its owner can read (created on first protect). The key
// file is $ORVANE_DPAPI_KEY_FILE, else $XDG_CONFIG_HOME/orvane-pc/dpapi.key, else
// ~/.config/orvane-pc/dpapi.key.
//
// Blob: "OVDP", version byte 1, 12-byte nonce, ciphertext, 16-byte tag; the first five bytes are
// authenticated too. A blob made under another key, or changed in any byte, fails to unprotect.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/storage/posix/fd.hpp"
#include "core/storage/protected_storage.hpp"

namespace orvane::core {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::array<std::uint8_t, 5> kHeader{'O', 'V', 'D', 'P', 1};

IoError errno_error(const std::string& what) {
  int e = errno;
  std::error_code code(e, std::system_category());
  return io_error(code, what + ": " + code.message());
}

IoError damaged_blob() {
  return io_error(std::make_error_code(std::errc::bad_message),
                  "the protected data is damaged or was protected for another user");
}

IoError crypto_failure() {
  return io_error(std::make_error_code(std::errc::io_error), "the cipher library failed");
}

// 32 key bytes, wiped when dropped.
struct Key {
  std::array<std::uint8_t, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using posix::Fd;

std::expected<std::filesystem::path, IoError> key_file_path() {
  if (const char* p = std::getenv("ORVANE_DPAPI_KEY_FILE"); p != nullptr && *p != '\0') {
    return std::filesystem::path(p);
  }
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
    return std::filesystem::path(x) / "orvane-pc" / "dpapi.key";
  }
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    return std::filesystem::path(h) / ".config" / "orvane-pc" / "dpapi.key";
  }
  return std::unexpected(
      io_error(std::make_error_code(std::errc::no_such_file_or_directory), "no home folder for the protection key"));
}

// Reads the key; refuses a file that is not ours alone or not exactly 32 bytes.
std::expected<void, IoError> load_key(const std::filesystem::path& path, Key& key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(errno_error("cannot open the protection key " + path.string()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error("cannot inspect the protection key"));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(io_error(std::make_error_code(std::errc::permission_denied),
                                    "the protection key " + path.string() + " must be a file only its owner can read"));
  }
  if (st.st_size != static_cast<off_t>(kKeySize)) {
    return std::unexpected(
        io_error(std::make_error_code(std::errc::bad_message), "the protection key " + path.string() + " is damaged"));
  }
  std::size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.get(), key.bytes.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_error("cannot read the protection key"));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the key file with fresh random bytes. Written under a temporary name and linked into
// place, so a concurrent reader never sees a partial key and a concurrent creator wins cleanly.
std::expected<void, IoError> create_key(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(errno_error("cannot create " + folder.string()));
    }
  }
  Key fresh;
  if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) {
    return std::unexpected(io_error(std::make_error_code(std::errc::io_error), "the random generator failed"));
  }
  std::filesystem::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(tmp.c_str());
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(errno_error("cannot create the protection key"));
    std::size_t done = 0;
    while (done < kKeySize) {
      ssize_t n = ::write(fd.get(), fresh.bytes.data() + done, kKeySize - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        IoError err = errno_error("cannot write the protection key");
        ::unlink(tmp.c_str());
        return std::unexpected(err);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
      IoError err = errno_error("cannot write the protection key");
      ::unlink(tmp.c_str());
      return std::unexpected(err);
    }
  }
  int linked = ::link(tmp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && link_errno != EEXIST) {
    errno = link_errno;
    return std::unexpected(errno_error("cannot create the protection key"));
  }
  return {};
}

std::expected<void, IoError> obtain_key(Key& key, bool create_missing) {
  auto path = key_file_path();
  if (!path) return std::unexpected(path.error());
  auto loaded = load_key(*path, key);
  if (loaded || !create_missing || loaded.error().code != std::error_code(ENOENT, std::system_category())) {
    return loaded;
  }
  if (auto made = create_key(*path); !made) return made;
  return load_key(*path, key);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

std::expected<ByteVector, IoError> dpapi_protect(std::span<const std::uint8_t> plain) {
  Key key;
  if (auto got = obtain_key(key, true); !got) return std::unexpected(got.error());
  if (plain.size() > static_cast<std::size_t>(INT32_MAX) - 64) return std::unexpected(crypto_failure());

  ByteVector blob(kHeader.size() + kNonceSize + plain.size() + kTagSize);
  std::copy(kHeader.begin(), kHeader.end(), blob.begin());
  std::uint8_t* nonce = blob.data() + kHeader.size();
  std::uint8_t* cipher = nonce + kNonceSize;
  std::uint8_t* tag = cipher + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::unexpected(crypto_failure());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, kHeader.data(), static_cast<int>(kHeader.size())) == 1;
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), cipher, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
         static_cast<std::size_t>(len) == plain.size();
  }
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &len) == 1 && len == 0 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ok) return std::unexpected(crypto_failure());
  return blob;
}

std::expected<ByteVector, IoError> dpapi_unprotect(std::span<const std::uint8_t> blob) {
  if (blob.size() < kHeader.size() + kNonceSize + kTagSize ||
      !std::equal(kHeader.begin(), kHeader.end(), blob.begin())) {
    return std::unexpected(damaged_blob());
  }
  Key key;
  if (auto got = obtain_key(key, false); !got) return std::unexpected(got.error());

  const std::uint8_t* nonce = blob.data() + kHeader.size();
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipher_len = blob.size() - kHeader.size() - kNonceSize - kTagSize;
  const std::uint8_t* tag = cipher + cipher_len;

  ByteVector plain(cipher_len);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, kHeader.data(), static_cast<int>(kHeader.size())) == 1;
  if (!ok) return std::unexpected(crypto_failure());
  if (cipher_len > 0 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(cipher_len)) != 1) {
    return std::unexpected(crypto_failure());
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<std::uint8_t*>(tag)) != 1) {
    return std::unexpected(crypto_failure());
  }
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + cipher_len, &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(damaged_blob());
  }
  return plain;
}

}  // namespace orvane::core
