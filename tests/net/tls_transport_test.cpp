// The encrypting transport of an accepted connection, against a client
// stream over real loopback sockets: the handshake as its bytes trickle in,
// records cut across reads, text held beyond one read, the peer's close
// notify, and garbage where the handshake should be.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "net/tls_transport.h"
#include "support/temp_home.h"

namespace {

// A self-signed certificate and its key in one PEM file.
std::string MakeCertificateFile(const std::filesystem::path& folder) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("mail.test"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  const std::string path = (folder / "server.pem").string();
  FILE* file = std::fopen(path.c_str(), "w");
  PEM_write_X509(file, cert);
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  X509_free(cert);
  EVP_PKEY_free(key);
  return path;
}

// Two connected loopback sockets, both non-blocking.
struct SocketPair {
  platform::Socket near;
  platform::Socket far;
  SocketPair() {
    platform::Socket listener = platform::Socket::Listen(0, 1, "127.0.0.1");
    far = platform::Socket::Connect("127.0.0.1", listener.LocalPort(), 5000);
    far.SetNonBlocking(true);
    EXPECT_EQ(listener.PollReadable(5000), 1);
    near = listener.Accept();
  }
};

struct Events : CTlsEvents {
  std::string established;
  std::string failed;
  void OnTlsEstablished(const std::string& description) override { established = description; }
  void OnTlsFailed(const std::string& text) override { failed = text; }
};

class TlsTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = NewTempFolder("qp-tls-");
    const std::string file = MakeCertificateFile(m_folder);
    std::string error;
    m_server = CTlsContext::CreateServer(file, file, error);
    ASSERT_TRUE(m_server) << error;
    m_client = CTlsContext::CreateClient(error);
    ASSERT_TRUE(m_client) << error;
    // The client talks to `relay`; the test moves its bytes on to the
    // server's socket as it likes (whole, or one byte at a time).
    m_transport = std::make_unique<CTlsTransport>(
        m_server, std::make_unique<CSocketTransport>(std::move(m_toServer.near), 5000), &m_events);
    m_stream = std::make_unique<CTlsStream>(m_client, m_toClient.far);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  // Moves what the client sent on to the server, `step` bytes per write,
  // calling the server's Receive after each; returns what it received.
  std::string Forward(std::size_t step, int* receives_with_text = nullptr) {
    std::string received;
    char buffer[4096];
    for (;;) {
      if (m_toClient.near.PollReadable(50) != 1) break;
      const long n = m_toClient.near.Receive(buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n; at += static_cast<long>(step)) {
        const std::size_t size = std::min<std::size_t>(step, static_cast<std::size_t>(n - at));
        EXPECT_TRUE(m_toServer.far.SendAll(buffer + at, size));
        received += Drain(receives_with_text);
      }
    }
    return received;
  }
  // Everything the server's transport gives now.
  std::string Drain(int* receives_with_text = nullptr) {
    std::string text;
    char buffer[4096];
    for (;;) {
      m_closed = false;
      const long n = m_transport->Receive(buffer, sizeof buffer);
      if (n == 0) m_closed = true;
      if (n <= 0) return text;
      if (receives_with_text) ++*receives_with_text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Server to client: the server's replies come back unforwarded.
  void Connect(std::size_t step) {
    for (int round = 0; round < 50 && !m_stream->IsEstablished(); ++round) {
      const CTlsStream::Result result = m_stream->Handshake();
      ASSERT_NE(result, CTlsStream::Result::kFailed) << m_stream->ErrorText();
      Forward(step);
      // The server's flight goes straight back to the client's socket.
      ForwardBack();
    }
    ASSERT_TRUE(m_stream->IsEstablished());
    Forward(step);
  }
  void ForwardBack() {
    char buffer[4096];
    while (m_toServer.far.PollReadable(20) == 1) {
      const long n = m_toServer.far.Receive(buffer, sizeof buffer);
      if (n <= 0) return;
      ASSERT_TRUE(m_toClient.near.SendAll(buffer, static_cast<std::size_t>(n)));
    }
  }

  std::filesystem::path m_folder;
  std::shared_ptr<CTlsContext> m_server;
  std::shared_ptr<CTlsContext> m_client;
  SocketPair m_toServer;  // near: the server's accepted socket
  SocketPair m_toClient;  // far: the client's socket
  Events m_events;
  std::unique_ptr<CTlsTransport> m_transport;
  std::unique_ptr<CTlsStream> m_stream;
  bool m_closed = false;
};

// The client's bytes reach the server whole, or one byte per read.
class TlsRecordSplitTest : public TlsTransportTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TlsRecordSplitTest, HandshakeAndRecordsCutAcrossReads) {
  const std::size_t step = GetParam();
  Connect(step);
  EXPECT_EQ(m_events.established.rfind("TLSv1.3 ", 0), 0u) << m_events.established;
  ASSERT_TRUE(m_stream->Write("EHLO a\r\nNO"));
  ASSERT_TRUE(m_stream->Write("OP\r\n"));
  EXPECT_EQ(Forward(step), "EHLO a\r\nNOOP\r\n");
  // Replies go back encrypted.
  ASSERT_TRUE(m_transport->SendAll("250 OK\r\n"));
  ForwardBack();
  char buffer[64];
  ASSERT_EQ(m_toClient.far.PollReadable(1000), 1);
  const long n = m_stream->Read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0L))), "250 OK\r\n");
}

INSTANTIATE_TEST_SUITE_P(Steps, TlsRecordSplitTest, ::testing::Values(std::size_t{1}, std::size_t{4096}));

TEST_F(TlsTransportTest, TextBeyondOneReadIsHeldForTheNext) {
  Connect(4096);
  const std::string text(10000, 'x');
  ASSERT_TRUE(m_stream->Write(text));
  int receives = 0;
  EXPECT_EQ(Forward(65536, &receives), text);
  EXPECT_GE(receives, 3) << "at most one chunk per read";
  EXPECT_FALSE(m_transport->HasBufferedData());
}

TEST_F(TlsTransportTest, CloseNotifyInMidLineEndsTheStream) {
  Connect(4096);
  ASSERT_TRUE(m_stream->Write("QUI"));
  m_stream->Shutdown();
  EXPECT_EQ(Forward(4096), "QUI");
  EXPECT_TRUE(m_closed) << "the close notify reads as the end";
  EXPECT_EQ(m_events.failed, "");
}

TEST_F(TlsTransportTest, GarbageInsteadOfAHandshakeFailsOnce) {
  ASSERT_TRUE(m_toServer.far.SendAll(std::string_view("EHLO plain text\r\n")));
  m_toServer.near.PollReadable(1000);
  EXPECT_EQ(Drain(), "");
  EXPECT_TRUE(m_closed);
  EXPECT_EQ(m_events.failed.rfind("TLS handshake failed: ", 0), 0u) << m_events.failed;
  EXPECT_EQ(m_events.established, "");
  EXPECT_FALSE(m_transport->SendAll("250 OK\r\n")) << "nothing goes out in the clear";
}

TEST(TlsContext, UnloadableFilesNameTheFileAndTheReason) {
  const std::filesystem::path folder = NewTempFolder("qp-tls-");
  const std::string good = MakeCertificateFile(folder);
  const std::string missing = (folder / "missing.pem").string();
  const std::string garbage = (folder / "garbage.pem").string();
  FILE* file = std::fopen(garbage.c_str(), "w");
  std::fputs("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n", file);
  std::fclose(file);
  struct Case {
    std::string cert, key, named;
  };
  for (const Case& c : {Case{missing, good, missing}, Case{good, garbage, garbage}, Case{garbage, good, garbage}}) {
    std::string error;
    EXPECT_FALSE(CTlsContext::CreateServer(c.cert, c.key, error));
    EXPECT_EQ(error.rfind("\"" + c.named + "\": ", 0), 0u) << error;
    EXPECT_GT(error.size(), c.named.size() + 6) << "with the library's reason";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
