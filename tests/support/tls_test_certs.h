// A throw-away certificate authority and a server certificate it signed, made in memory for TLS
// tests (OpenSSL, P-256, valid from an hour ago for a day).
#pragma once

#include <string>

namespace test {

struct TestCertificates {
  std::string ca_pem;           // the authority's certificate, for the client to trust
  std::string server_cert_pem;  // subject alternative name: DNS:localhost only
  std::string server_key_pem;
};

TestCertificates make_test_certificates();

}  // namespace test
