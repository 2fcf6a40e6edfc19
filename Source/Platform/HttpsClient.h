#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

/** One bounded HTTPS request, on libcurl.

    The peer's certificate and host name are always verified (against the system's trusted
    certificates, or a test's own file); TLS 1.2 or later is required; the path is sent as
    given ("." and ".." segments kept); only https is spoken, also after a redirect; the
    connect and the whole request have time-outs; the answer is capped in size; and an abort
    flag (the instance's pleaseExit) ends the request within a few tens of milliseconds.

    Blocks its calling thread for at most the total time-out; never call it on the message
    thread. Any thread; concurrent requests are independent.
*/
class HttpsClient
{
public:
    struct Request
    {
        std::string url;                                      ///< must start with "https://"
        bool post = false;                                    ///< POST without a body instead of GET
        std::string caFile;                                   ///< empty: the system's trusted certificates
        int connectTimeoutMs = 5000;                          ///< the TCP and TLS connect
        int totalTimeoutMs = 10000;                           ///< the whole request, redirects included
        std::size_t maxBodyBytes = 64 * 1024;                 ///< a longer answer fails the request
        const std::atomic<std::uint8_t>* abortFlag = nullptr; ///< non-zero aborts; may be nullptr
    };

    enum class Result
    {
        ok,       ///< an answer arrived (any HTTP status); body holds it whole
        failed,   ///< no answer: refused, unreachable, time-out, TLS or verification failure
        tooLarge, ///< the answer passed maxBodyBytes
        aborted,  ///< the abort flag was raised
        notHttps  ///< the address is not an https address; nothing was sent
    };

    struct Response
    {
        Result result = Result::failed;
        long status = 0;   ///< the HTTP status of the last answer, 0 without one
        std::string body;  ///< the answer's body, kept whatever the status
        std::string error; ///< libcurl's description of a failure, for logs
    };

    /** Sends the request and waits for the whole answer, within the request's bounds. */
    static Response perform (const Request& request);
};
