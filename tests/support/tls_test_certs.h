// A throw-away certificate authority and a server certificate it signed, made in memory for TLS
// tests (OpenSSL, P-256, valid from an hour ago for a day).
#pragma once

#include <string>

namespace test {

struct TestCertificates {
  std::string ca_pem;  // the authority's certificate, for the client to trust
  // Subject alternative names: DNS:localhost, DNS:backend.test (a name tests reach through a
  // proxy's routes) and IP:127.0.0.2.
  std::string server_cert_pem;
  std::string server_key_pem;
};

TestCertificates make_test_certificates();

}  // namespace test
