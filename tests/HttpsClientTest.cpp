#include "Platform/HttpsClient.h"

#include "support/HttpsTestService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>

namespace
{
/** A plain TCP server on 127.0.0.1, port 0, that only listens: a client that connects leaves
    its connection in the queue, where wasConnected() finds it.
*/
struct PlainListener
{
    PlainListener()
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);

        if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), size) == 0 && ::listen (fd, 8) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &size) == 0)
            port = ntohs (address.sin_port);
    }

    ~PlainListener()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool wasConnected() const
    {
        const int client = ::accept (fd, nullptr, nullptr);

        if (client < 0)
            return false;

        ::close (client);
        return true;
    }

    int fd = -1;
    int port = 0;
};

class HttpsClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv (name);

        ASSERT_TRUE (service.isReady()) << service.getError();
    }

    HttpsClient::Request request (const std::string& path) const
    {
        HttpsClient::Request r;
        r.url = service.getBaseUrl() + path;
        r.caFile = service.getCaFile();
        r.connectTimeoutMs = 5000;
        r.totalTimeoutMs = 8000;
        return r;
    }

    HttpsTestService service;
};
} // namespace

// Catches a GET that sends a body or headers the service does not expect, and a lost body.
TEST_F (HttpsClientTest, GetSendsOneRequestLineAndKeepsTheBody)
{
    service.answer (200, "a:1,b:2,c:3");
    const auto response = HttpsClient::perform (request ("/Plugin/Windows/0000001/1_6_8"));

    EXPECT_EQ (response.result, HttpsClient::Result::ok) << response.error;
    EXPECT_EQ (response.status, 200);
    EXPECT_EQ (response.body, "a:1,b:2,c:3");

    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].rfind ("GET /Plugin/Windows/0000001/1_6_8 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE (requests[0].find ("\r\nHost: 127.0.0.1:"), std::string::npos);
    EXPECT_EQ (requests[0].substr (requests[0].size() - 4), "\r\n\r\n");
}

// Catches a POST that waits for a body (Expect: 100-continue) or sends one.
TEST_F (HttpsClientTest, PostWithoutBodySaysSoAndSendsNothingAfterTheHeaders)
{
    auto r = request ("/p");
    r.post = true;
    const auto response = HttpsClient::perform (r);

    EXPECT_EQ (response.result, HttpsClient::Result::ok) << response.error;
    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].rfind ("POST /p HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE (requests[0].find ("\r\nContent-Length: 0\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ (requests[0].find ("Expect:"), std::string::npos) << requests[0];
    EXPECT_EQ (requests[0].substr (requests[0].size() - 4), "\r\n\r\n");
}

// Catches a client that drops the body of an error status (the 404 rule reads the body).
TEST_F (HttpsClientTest, KeepsTheBodyOfAnErrorStatus)
{
    service.answer (404, "Error 404");
    const auto response = HttpsClient::perform (request ("/x"));

    EXPECT_EQ (response.result, HttpsClient::Result::ok);
    EXPECT_EQ (response.status, 404);
    EXPECT_EQ (response.body, "Error 404");
}

// Catches verification turned off: a certificate from a CA we do not trust must fail.
TEST_F (HttpsClientTest, RefusesACertificateItDoesNotTrust)
{
    service.answer (200, "secret");
    auto r = request ("/x");
    r.caFile = service.getUntrustedCaFile();
    const auto response = HttpsClient::perform (r);

    EXPECT_EQ (response.result, HttpsClient::Result::failed);
    EXPECT_TRUE (response.body.empty());
    EXPECT_TRUE (service.getRequests().empty());
}

// Catches plain http being spoken, directly or after a redirect: the redirect goes to a plain
// server that listens, and nothing may reach it.
TEST_F (HttpsClientTest, SpeaksOnlyHttpsAlsoAfterARedirect)
{
    HttpsClient::Request plain;
    plain.url = "http://127.0.0.1:1/";
    EXPECT_EQ (HttpsClient::perform (plain).result, HttpsClient::Result::notHttps);

    PlainListener listener;
    ASSERT_GT (listener.port, 0);
    service.redirect ("http://127.0.0.1:" + std::to_string (listener.port) + "/");
    const auto response = HttpsClient::perform (request ("/x"));

    EXPECT_EQ (response.result, HttpsClient::Result::failed);
    EXPECT_EQ (service.getRequests().size(), 1u);
    EXPECT_FALSE (listener.wasConnected()) << "the redirect to plain http was followed";
}

// Catches a certificate taken for a host it was not made for (host name check turned off).
TEST_F (HttpsClientTest, RefusesACertificateForAnotherHostName)
{
    auto r = request ("/x");
    r.url = "https://localhost:" + service.getBaseUrl().substr (service.getBaseUrl().rfind (':') + 1) + "/x";
    const auto response = HttpsClient::perform (r);

    EXPECT_EQ (response.result, HttpsClient::Result::failed);
    EXPECT_TRUE (service.getRequests().empty());
}

// Catches a connection accepted with a TLS version older than 1.2.
TEST (HttpsClientTlsTest, RefusesAServiceLimitedToTls11)
{
    HttpsTestService::Options options;
    options.onlyTls11 = true;
    HttpsTestService old (options);
    ASSERT_TRUE (old.isReady()) << old.getError();
    old.answer (200, "a:1,b:true,c:\"/x\"");

    HttpsClient::Request r;
    r.url = old.getBaseUrl() + "/x";
    r.caFile = old.getCaFile();
    const auto response = HttpsClient::perform (r);

    EXPECT_EQ (response.result, HttpsClient::Result::failed) << response.body;
    EXPECT_TRUE (old.getRequests().empty());
}

// Catches "." and ".." segments squeezed out of the path (they take segments with them).
TEST_F (HttpsClientTest, SendsThePathAsBuilt)
{
    const auto response = HttpsClient::perform (request ("/Plugin/Windows/../1_6_8/./x"));

    EXPECT_EQ (response.result, HttpsClient::Result::ok) << response.error;
    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].rfind ("GET /Plugin/Windows/../1_6_8/./x HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// Catches an answer read without a cap.
TEST_F (HttpsClientTest, FailsAnAnswerOverTheCap)
{
    service.answer (200, std::string (70000, 'x'));
    const auto response = HttpsClient::perform (request ("/x"));

    EXPECT_EQ (response.result, HttpsClient::Result::tooLarge);
    EXPECT_TRUE (response.body.empty());
}

// Catches a stalled service holding the caller past the total time-out.
TEST_F (HttpsClientTest, ASilentServiceEndsAtTheTotalTimeout)
{
    service.stall();
    auto r = request ("/x");
    r.totalTimeoutMs = 1000;

    const auto start = std::chrono::steady_clock::now();
    const auto response = HttpsClient::perform (r);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ (response.result, HttpsClient::Result::failed);
    EXPECT_LT (elapsed, std::chrono::seconds (5));
}

// Catches an abort flag that is not looked at while the service is silent.
TEST_F (HttpsClientTest, TheAbortFlagEndsAWaitingRequest)
{
    service.stall();
    std::atomic<std::uint8_t> abort { 0 };
    auto r = request ("/x");
    r.totalTimeoutMs = 30000;
    r.abortFlag = &abort;

    std::thread raiser (
        [&]
        {
            service.waitForRequests (1, 30000);
            abort = 1;
        });

    const auto start = std::chrono::steady_clock::now();
    const auto response = HttpsClient::perform (r);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    raiser.join();

    EXPECT_EQ (response.result, HttpsClient::Result::aborted);
    EXPECT_LT (elapsed, std::chrono::seconds (10));
}

// Catches a refused connect reported as an answer.
TEST_F (HttpsClientTest, ARefusedServiceFails)
{
    HttpsClient::Request r = request ("/");
    r.url = "https://127.0.0.1:" + std::to_string (HttpsTestService::findRefusingPort()) + "/";

    EXPECT_EQ (HttpsClient::perform (r).result, HttpsClient::Result::failed);
}
