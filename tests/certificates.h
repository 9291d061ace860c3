#pragma once

// A private certificate authority for TLS tests, made fresh for each test.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "harness.h"

namespace qiltest {

// A private certificate authority, made fresh for the test.
class Certificates {
 public:
  // This relies on caKey_ being declared before ca_: members are initialised in declaration order,
  // so the key exists by the time makeCert reads it. A null issuer and a null issuer key make the
  // authority self-signed.
  Certificates() : caKey_(newKey()), ca_(makeCert(caKey_.get(), nullptr, nullptr, -1, 30, true)) {}

  // A server certificate for 127.0.0.1 signed by the authority, valid between the given days
  // from now; written as PEM files, returned as (certificate, key).
  std::pair<std::string, std::string> server(const std::string& dir, long fromDay, long toDay) {
    Key key = newKey();
    Cert cert = makeCert(key.get(), ca_.get(), caKey_.get(), fromDay, toDay, false);
    // The file names carry toDay, so certificates with different end days can share one folder;
    // two with the same end day overwrite each other.
    std::string certPath = dir + "/server-" + std::to_string(toDay) + ".pem";
    std::string keyPath = dir + "/server-" + std::to_string(toDay) + ".key";
    writeFile(certPath, pem(cert.get()));
    writeFile(keyPath, pem(key.get()), 0600);
    return {certPath, keyPath};
  }
  std::string authority() const { return pem(ca_.get()); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  using Cert = std::unique_ptr<X509, CertFree>;

  static Key newKey() {
    Key k(EVP_EC_gen("P-256"));
    if (!k) throw std::runtime_error("EC key generation failed");
    return k;
  }

  static void extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // A self-signed certificate is its own issuer in this context. The "keyid" authority key
    // identifier of a server certificate takes its value from the issuer's subject key identifier,
    // which the authority gets as "hash".
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  static Cert makeCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long fromDay, long toDay,
                       bool authority) {
    Cert cert(X509_new());
    X509* c = cert.get();
    X509_set_version(c, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 64-bit random serial positive, since the DER integer is
    // signed.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // The offsets are in seconds from now. For example, fromDay -30 and toDay -1 give a
    // certificate that expired a day ago.
    X509_gmtime_adj(X509_getm_notBefore(c), fromDay * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c), toDay * 86400);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    const char* cn = authority ? "qil test authority" : "127.0.0.1";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    if (authority) {
      extension(c, issuer, NID_basic_constraints, "critical,CA:TRUE");
      extension(c, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
      extension(c, issuer, NID_subject_key_identifier, "hash");
    } else {
      extension(c, issuer, NID_basic_constraints, "critical,CA:FALSE");
      extension(c, issuer, NID_subject_alt_name, "IP:127.0.0.1");
      extension(c, issuer, NID_ext_key_usage, "serverAuth");
      extension(c, issuer, NID_authority_key_identifier, "keyid");
    }
    if (X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
      throw std::runtime_error("certificate signing failed");
    }
    return cert;
  }

  // This copies the memory BIO's contents before freeing it, because data points into the BIO's
  // own buffer. The BIO is freed here in every case.
  static std::string fromBio(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return s;
  }
  static std::string pem(X509* c) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, c);
    return fromBio(bio);
  }
  static std::string pem(EVP_PKEY* k) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    return fromBio(bio);
  }

  Key caKey_;
  Cert ca_;
};

}  // namespace qiltest
