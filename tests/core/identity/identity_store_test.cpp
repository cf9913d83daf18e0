#include "core/identity/identity_store.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cctype>
#include <map>
#include <memory>

#include "support/identity_fixture.hpp"

namespace orvane::core {
namespace {

namespace identity = orvane::test::identity;
using log::Capture;
using log::Level;
using identity::read_text;
using identity::write_text;
namespace fs = std::filesystem;

constexpr char kTarget[] = "orvane_core::identity";

std::size_t warn_count(const Capture& capture) {
  std::size_t n = 0;
  for (const auto& e : capture.events()) n += e.level == Level::warn || e.level == Level::error;
  return n;
}

bool is_lower_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    if (dash != (c == '-')) return false;
    if (!dash && !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

std::unique_ptr<X509, X509Free> parse_cert(const ByteVector& der) {
  const unsigned char* p = der.data();
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

class IdentityStoreTest : public identity::IdentityFolderTest {};

TEST_F(IdentityStoreTest, FirstStartMakesIdentityKeyAndCertificateOnly) {
  folder_ = root_ / "roaming" / "dastrel" / "Orvane PC" / "config";
  Capture capture;
  auto store = load();
  ASSERT_TRUE(store);
  auto lock = store->lock();

  EXPECT_TRUE(fs::is_directory(folder()));
  auto files = snapshot();
  EXPECT_EQ(files.size(), 3u);
  ASSERT_TRUE(files.count("identity.json") && files.count("key.protected") && files.count("cert.der"));

  EXPECT_TRUE(is_lower_v4(store->pc_id)) << store->pc_id;
  EXPECT_EQ(files["identity.json"], "{\"pcId\":\"" + store->pc_id + "\"}");
  EXPECT_TRUE(capture.contains(Level::warn, kTarget, identity::kNewCertWarning));
  EXPECT_EQ(warn_count(capture), 1u);

  EXPECT_EQ(identity::text_of(store->certificate), files["cert.der"]);
  EXPECT_TRUE(check_cert_key(store->certificate, store->private_key));
  // The key is on disk only in protected form.
  EXPECT_EQ(files["key.protected"].find(identity::text_of(store->private_key)), std::string::npos);
  auto unprotected = read_protected(file("key.protected"));
  ASSERT_TRUE(unprotected);
  EXPECT_EQ(*unprotected, store->private_key);

  EXPECT_EQ(certificate_fingerprint(*store), proto::sha256_bytes(store->certificate));
  EXPECT_EQ(store->settings, Settings{});
  EXPECT_TRUE(store->devices.empty());
  EXPECT_FALSE(store->relay_key);
  EXPECT_EQ(store->subscribe_relay_key().current(), RelayKeyState{});
}

TEST_F(IdentityStoreTest, RestartKeepsEverythingAndWritesNothing) {
  auto first = load();
  ASSERT_TRUE(first);
  age_files();
  const auto files = snapshot();
  const auto stamps = times();

  Capture capture;
  auto second = load();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pc_id, first->pc_id);
  EXPECT_EQ(second->certificate, first->certificate);
  EXPECT_EQ(second->private_key, first->private_key);
  EXPECT_EQ(warn_count(capture), 0u);
  EXPECT_EQ(snapshot(), files);
  EXPECT_EQ(times(), stamps);
}

TEST_F(IdentityStoreTest, StoredPcIdInAUsualUuidFormIsKeptVerbatim) {
  const std::string kept[] = {
      "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
      "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
      "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
      "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
      "0f1E2d3C-4b5a-1978-0796-a5B4c3d2e1f0",  // any version or variant
  };
  fs::create_directories(folder());
  for (const std::string& id : kept) {
    // Members that are not read are skipped whatever they hold.
    const std::string text = "{\"other\":[1,2],\"pcId\":\"" + id + "\",\"other\":{\"x\":1,\"x\":" +
                             std::string(40, '[') + std::string(40, ']') + "}}";
    write_text(file("identity.json"), text);
    auto store = load();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->pc_id, id);
    EXPECT_EQ(read_text(file("identity.json")), text);  // not rewritten
  }
}

TEST_F(IdentityStoreTest, UnusableIdentityFileGetsANewIdentifier) {
  const std::string replaced[] = {
      "",
      "not json",
      "{}",
      "[\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"]",
      "{\"pcId\":\"not-a-uuid\"}",
      "{\"pcId\":42}",
      "{\"pcId\":null}",
      "{\"pcId\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\"}",    // 35 characters
      "{\"pcId\":\"0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0a\"}",   // hyphen misplaced
      "{\"pcId\":\"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"}",  // unbalanced brace
      "{\"pcId\":\"0g1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"}",   // not hexadecimal
      "{\"pcId\":\" 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"}",
      "{\"pcId\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\",\"pcId\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"}",
  };
  fs::create_directories(folder());
  for (const std::string& text : replaced) {
    write_text(file("identity.json"), text);
    auto store = load();
    ASSERT_TRUE(store);
    EXPECT_TRUE(is_lower_v4(store->pc_id)) << text;
    EXPECT_EQ(read_text(file("identity.json")), "{\"pcId\":\"" + store->pc_id + "\"}") << text;
  }
}

TEST_F(IdentityStoreTest, IdentifierCannotBeWrittenIsFatal) {
  fs::create_directories(folder());
  block_writes_to("identity.json");
  auto store = load_or_create(folder());
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().message.empty());
  EXPECT_FALSE(fs::exists(file("cert.der")));
  EXPECT_FALSE(fs::exists(file("key.protected")));
}

TEST_F(IdentityStoreTest, FolderThatCannotBeCreatedIsFatal) {
  fs::create_directories(root_);
  write_text(root_ / "a-file", "x");
  folder_ = root_ / "a-file" / "config";
  EXPECT_FALSE(load_or_create(folder()));
}

TEST_F(IdentityStoreTest, NewPairThatCannotBeWrittenIsFatal) {
  for (const char* name : {"key.protected", "cert.der"}) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    block_writes_to(name);
    EXPECT_FALSE(load_or_create(folder())) << name;
  }
}

// A state file that exists but cannot be read is no damaged file: the start stops with an error
// that names it, and nothing is made anew, moved or written. Permissions do not bind root (and
// mean little under Wine), so the read fails through a folder in the file's place, which every
// system refuses to read as a file; where permissions bind, chmod 000 is tried as well.
TEST_F(IdentityStoreTest, AStateFileThatCannotBeReadStopsTheStartAndChangesNothing) {
  // Every state file present: a phone, settings with outside access (so a relay key), and the
  // key files in either form.
  {
    auto store = load();
    ASSERT_TRUE(store);
    auto lock = store->lock();
    ASSERT_TRUE(add_device(*store, PairedDevice{"d-1", "Phone", proto::sha256_array(proto::random_32()), 7,
                                                proto::Platform::Ios}));
    Settings settings = read_settings(*store);
    settings.allow_remote = true;
    ASSERT_TRUE(save_settings(*store, settings));
  }
  const std::map<std::string, std::string> protected_files = snapshot();
  // The older clear-text forms are read only when no protected file exists.
  auto legacy_files = [&] {
    auto key = read_protected(file("key.protected"));
    auto relay = read_protected(file("relay.protected"));
    ASSERT_TRUE(key && relay);
    fs::remove(file("key.protected"));
    fs::remove(file("relay.protected"));
    write_text(file("key.der"), identity::text_of(*key));
    write_text(file("relay.json"), identity::text_of(*relay));
  };

  struct Case {
    const char* name;
    bool legacy;
  };
  const Case cases[] = {
      {"identity.json", false}, {"cert.der", false},  {"key.protected", false}, {"devices.json", false},
      {"settings.json", false}, {"relay.protected", false}, {"key.der", true},  {"relay.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    for (const auto& [name, content] : protected_files) write_text(file(name.c_str()), content);
    if (c.legacy) legacy_files();

    const std::string content = read_text(file(c.name));
    ASSERT_FALSE(content.empty());
    fs::remove(file(c.name));
    fs::create_directories(file(c.name) / "inside");
    age_files();
    const auto before = snapshot();
    const auto times_before = times();

    Capture capture;
    auto store = load_or_create(folder());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message.find(c.name), std::string::npos) << store.error().message;
    EXPECT_EQ(warn_count(capture), 0u);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(times(), times_before);

#ifndef _WIN32
    if (::geteuid() != 0) {
      fs::remove_all(file(c.name));
      write_text(file(c.name), content);
      fs::permissions(file(c.name), fs::perms::none);
      age_files();
      const auto locked_before = times();
      auto denied = load_or_create(folder());
      fs::permissions(file(c.name), fs::perms::owner_read | fs::perms::owner_write);
      ASSERT_FALSE(denied);
      EXPECT_NE(denied.error().message.find(c.name), std::string::npos) << denied.error().message;
      EXPECT_EQ(times(), locked_before);
      EXPECT_EQ(read_text(file(c.name)), content);
    }
#endif
  }
}

// Fixture with a first identity on disk, so each case can rearrange the key files.
class KeyFilesTest : public IdentityStoreTest {
 protected:
  void SetUp() override {
    IdentityStoreTest::SetUp();
    auto store = load();
    ASSERT_TRUE(store);
    cert_ = store->certificate;
    key_ = store->private_key;
    pc_id_ = store->pc_id;
  }

  // A second, unrelated key of the same kind.
  static ByteVector other_key() {
    auto pair = generate_key_and_certificate();
    return pair ? pair->private_key : ByteVector{};
  }

  void write_bytes(const char* name, const ByteVector& bytes) {
    write_text(file(name), std::string(bytes.begin(), bytes.end()));
  }

  ByteVector cert_, key_;
  std::string pc_id_;
};

TEST_F(KeyFilesTest, LegacyKeyMatchingTheCertificateIsMigrated) {
  fs::remove(file("key.protected"));
  write_bytes("key.der", key_);
  Capture capture;
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->private_key, key_);
  EXPECT_EQ(store->certificate, cert_);
  EXPECT_FALSE(fs::exists(file("key.der")));
  auto migrated = read_protected(file("key.protected"));
  ASSERT_TRUE(migrated);
  EXPECT_EQ(*migrated, key_);
  EXPECT_EQ(warn_count(capture), 0u);
}

TEST_F(KeyFilesTest, LegacyKeyStaysWhenTheMigrationCannotBeWritten) {
  fs::remove(file("key.protected"));
  write_bytes("key.der", key_);
  block_writes_to("key.protected");
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->private_key, key_);
  EXPECT_TRUE(fs::exists(file("key.der")));
  EXPECT_FALSE(fs::exists(file("key.protected")));
}

TEST_F(KeyFilesTest, LegacyKeyOfAnotherCertificateGivesANewPair) {
  fs::remove(file("key.protected"));
  write_bytes("key.der", other_key());
  Capture capture;
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_TRUE(capture.contains(Level::warn, kTarget, identity::kNewCertWarning));
  EXPECT_NE(store->certificate, cert_);
  EXPECT_FALSE(fs::exists(file("key.der")));
  EXPECT_TRUE(check_cert_key(store->certificate, store->private_key));
  EXPECT_EQ(store->pc_id, pc_id_);
}

TEST_F(KeyFilesTest, ReadableProtectedKeyRemovesTheClearTextCopy) {
  write_bytes("key.der", other_key());
  Capture capture;
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->private_key, key_);
  EXPECT_FALSE(fs::exists(file("key.der")));
  EXPECT_EQ(warn_count(capture), 0u);
}

TEST_F(KeyFilesTest, ProtectedKeyOfAnotherUserGivesANewPairWithWarnings) {
  write_bytes("key.der", key_);
  write_bytes("key.protected", foreign_blob(key_));
  Capture capture;
  auto store = load();
  ASSERT_TRUE(store);
  bool unprotect_warned = false;
  for (const auto& e : capture.events()) {
    const std::string prefix = identity::kKeyUnprotectWarning;
    if (e.level == Level::warn && e.target == kTarget && e.text.rfind(prefix, 0) == 0 && e.text.size() > prefix.size())
      unprotect_warned = true;
  }
  EXPECT_TRUE(unprotect_warned);
  EXPECT_TRUE(capture.contains(Level::warn, kTarget, identity::kNewCertWarning));
  EXPECT_NE(store->private_key, key_);
  EXPECT_NE(store->certificate, cert_);
  // The new key is protected for the current user, and the clear-text one is gone.
  auto reread = read_protected(file("key.protected"));
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, store->private_key);
  EXPECT_FALSE(fs::exists(file("key.der")));
}

TEST_F(KeyFilesTest, DamagedOrMissingCertificateGivesANewPair) {
  struct Case {
    const char* what;
    std::optional<ByteVector> cert;  // none: no "cert.der"
  };
  // A certificate cut short still holds the public key bytes; it must not be kept.
  ByteVector truncated(cert_.begin(), cert_.end() - 20);
  ByteVector trailing = cert_;
  trailing.push_back(0);
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ByteVector{}},
      {"truncated", truncated},
      {"trailing byte", trailing},
      {"not DER", ByteVector{'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case& c : cases) {
    // Restore the original pair first.
    ASSERT_TRUE(write_protected(file("key.protected"), key_));
    fs::remove(file("cert.der"));
    if (c.cert) write_bytes("cert.der", *c.cert);
    Capture capture;
    auto store = load();
    ASSERT_TRUE(store) << c.what;
    EXPECT_TRUE(capture.contains(Level::warn, kTarget, identity::kNewCertWarning)) << c.what;
    EXPECT_NE(store->private_key, key_) << c.what;
    EXPECT_TRUE(check_cert_key(store->certificate, store->private_key)) << c.what;
    EXPECT_EQ(identity::text_of(store->certificate), read_text(file("cert.der"))) << c.what;
  }
}

TEST_F(KeyFilesTest, DamagedProtectedKeyGivesANewPair) {
  write_text(file("key.protected"), "garbage");
  Capture capture;
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(warn_count(capture), 2u);
  EXPECT_TRUE(capture.contains(Level::warn, kTarget, identity::kNewCertWarning));
  EXPECT_NE(store->certificate, cert_);
}

TEST(CheckCertKey, AcceptsOnlyAWholeCertificateOfTheKey) {
  auto pair = generate_key_and_certificate();
  auto other = generate_key_and_certificate();
  ASSERT_TRUE(pair && other);
  const ByteVector& cert = pair->certificate;
  const ByteVector& key = pair->private_key;

  // A blob that starts like DER and merely contains the raw public key.
  std::unique_ptr<EVP_PKEY, PkeyFree> pub(X509_get_pubkey(parse_cert(cert).get()));
  unsigned char* raw = nullptr;
  std::size_t raw_len = 0;
  ASSERT_TRUE(pub);
  raw_len = EVP_PKEY_get1_encoded_public_key(pub.get(), &raw);
  ASSERT_EQ(raw_len, 65u);
  ByteVector fake{0x30, 0x82, 0x01, 0x00};
  fake.insert(fake.end(), raw, raw + raw_len);
  OPENSSL_free(raw);

  // The SEC1 form of the same key is not PKCS#8.
  const unsigned char* kp = key.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &kp, static_cast<long>(key.size())));
  ASSERT_TRUE(p8);
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKCS82PKEY(p8.get()));
  unsigned char* sec1_buf = nullptr;
  int sec1_len = i2d_PrivateKey(pkey.get(), &sec1_buf);
  ASSERT_GT(sec1_len, 0);
  ByteVector sec1(sec1_buf, sec1_buf + sec1_len);
  OPENSSL_free(sec1_buf);

  ByteVector key_trailing = key;
  key_trailing.push_back(0);

  struct Case {
    const char* what;
    ByteVector cert;
    ByteVector key;
    bool expected;
  };
  const Case cases[] = {
      {"matching pair", cert, key, true},
      {"other key", cert, other->private_key, false},
      {"other certificate", other->certificate, key, false},
      {"fake containing the key", fake, key, false},
      {"certificate cut short", ByteVector(cert.begin(), cert.end() - 1), key, false},
      {"empty certificate", {}, key, false},
      {"empty key", cert, {}, false},
      {"SEC1 key", cert, sec1, false},
      {"key with trailing byte", cert, key_trailing, false},
      {"key given as certificate", key, key, false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_cert_key(c.cert, c.key), c.expected) << c.what;
}

TEST(Certificate, HasTheFieldsThePcPublishes) {
  auto pair = generate_key_and_certificate();
  ASSERT_TRUE(pair) << pair.error().message;
  auto cert = parse_cert(pair->certificate);
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);

  std::unique_ptr<EVP_PKEY, PkeyFree> pub(X509_get_pubkey(cert.get()));
  ASSERT_TRUE(pub);
  EXPECT_EQ(X509_verify(cert.get(), pub.get()), 1);
  char group[64] = {};
  std::size_t group_len = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(pub.get(), group, sizeof group, &group_len), 1);
  EXPECT_STREQ(group, "prime256v1");

  // Validity 1975-01-01 to 4096-01-01, both at midnight UTC.
  int day = 0, sec = 0;
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_new(), ASN1_TIME_free);
  ASSERT_EQ(ASN1_TIME_set_string_X509(t.get(), "19750101000000Z"), 1);
  ASSERT_EQ(ASN1_TIME_diff(&day, &sec, t.get(), X509_get0_notBefore(cert.get())), 1);
  EXPECT_EQ(day, 0);
  EXPECT_EQ(sec, 0);
  ASSERT_EQ(ASN1_TIME_set_string_X509(t.get(), "40960101000000Z"), 1);
  ASSERT_EQ(ASN1_TIME_diff(&day, &sec, t.get(), X509_get0_notAfter(cert.get())), 1);
  EXPECT_EQ(day, 0);
  EXPECT_EQ(sec, 0);

  // Exactly one subject-alternative name, the DNS name "Orvane PC".
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)),
      GENERAL_NAMES_free);
  ASSERT_TRUE(names);
  ASSERT_EQ(sk_GENERAL_NAME_num(names.get()), 1);
  int type = 0;
  auto* dns = static_cast<ASN1_IA5STRING*>(GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names.get(), 0), &type));
  EXPECT_EQ(type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                        static_cast<std::size_t>(ASN1_STRING_length(dns))),
            "Orvane PC");
  // No certificate-authority flag.
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_basic_constraints, -1), -1);

  // A positive serial, different for each certificate.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // V_ASN1_NEG_INTEGER when negative
  EXPECT_GT(ASN1_STRING_length(serial), 0);
  auto again = generate_key_and_certificate();
  ASSERT_TRUE(again);
  EXPECT_NE(ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(parse_cert(again->certificate).get())), 0);

  // The key is PKCS#8 and belongs to the certificate.
  const unsigned char* kp = pair->private_key.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &kp, static_cast<long>(pair->private_key.size())));
  ASSERT_TRUE(p8);
  EXPECT_EQ(kp, pair->private_key.data() + pair->private_key.size());
  std::unique_ptr<EVP_PKEY, PkeyFree> priv(EVP_PKCS82PKEY(p8.get()));
  ASSERT_TRUE(priv);
  EXPECT_EQ(EVP_PKEY_eq(priv.get(), pub.get()), 1);
}

}  // namespace
}  // namespace orvane::core
