// The client trusts only the system's CA store: a server with a certificate of its own making is
// never sent a request, however right its name.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "server/account.h"
#include "server/http_client.h"
#include "server/server_config.h"
#include "server/server_fixture.h"

namespace sealbook::testing {
namespace {

// A self-signed certificate for 127.0.0.1 (subject and IP alternative name) in PEM files.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate() {
    // The process id keeps test processes running side by side apart. Two objects in one process
    // would share the directory, and the first to go would delete the other's files.
    dir_ = std::filesystem::temp_directory_path() / ("sealbook-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago for one hour ahead, so that the dates give no reason for a refusal.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This points into the certificate: the entry added below changes the subject in place, and
    // the name must not be freed separately.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    // The certificate takes its own copy, so the extension is freed right after.
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
    FILE* c = std::fopen(cert_path().c_str(), "w");
    PEM_write_X509(c, cert);
    std::fclose(c);
    FILE* k = std::fopen(key_path().c_str(), "w");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~SelfSignedCertificate() {
    // The error_code form does not throw on a file system error, which would end the process from
    // a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string cert_path() const { return (dir_ / "cert.pem").string(); }
  std::string key_path() const { return (dir_ / "key.pem").string(); }

 private:
  std::filesystem::path dir_;
};

TEST(Tls, AServerOutsideTheSystemTrustStoreIsNeverSentARequest) {
  clear_proxy_environment();
  SelfSignedCertificate certificate;
  httplib::SSLServer tls(certificate.cert_path().c_str(), certificate.key_path().c_str());
  // Without this check, unusable PEM files could make the connection fail and let the test pass
  // for the wrong reason.
  ASSERT_TRUE(tls.is_valid());
  int requests = 0;
  tls.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("{}", "application/json");
  });
  // Binding before the thread starts makes the port known here; the wait below then holds the
  // client back until the server is accepting.
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string base = "https://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(server::set_server_base_url_for_testing(base));
  // Two ways into the client are tried, a whole account call and a bare HttpClient, as they word
  // the same failure differently.
  EXPECT_EQ(server::auth_register("a@b.c", "pw").error(),
            "Unable to connect to server: error sending request for url (" + base +
                "/api/auth/register)");
  server::HttpClient client;
  auto outcome = client.send({.method = "POST", .path = "/api/auth/login", .json_body = "{}"});
  ASSERT_TRUE(std::holds_alternative<server::SendFailure>(outcome));
  EXPECT_EQ(server::network_error_message(std::get<server::SendFailure>(outcome)),
            "Unable to connect to server. Please check your internet connection.");
  EXPECT_EQ(requests, 0);

  // stop makes listen_after_bind return, without which join would wait for ever. The thread must
  // end before the server it refers to is destroyed.
  tls.stop();
  serving.join();
  ASSERT_TRUE(server::set_server_base_url_for_testing(""));
}

}  // namespace
}  // namespace sealbook::testing
