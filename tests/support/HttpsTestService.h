#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

/** A local HTTPS service for the update-check tests: /usr/bin/python3 serving on 127.0.0.1,
    port 0, with a throwaway CA and a leaf certificate for IP 127.0.0.1 made by the `openssl`
    command when it starts.

    The test says how the next requests are answered (a status and a body, a stall, a redirect);
    the service records every request byte for byte (request line, headers, body). Files live
    in a temporary folder that the destructor deletes after it has ended the service.

    Test thread only. Check isReady() (and getError()) after construction.
*/
class HttpsTestService
{
public:
    struct Options
    {
        bool onlyTls11 = false;                   ///< speak TLS 1.0/1.1 only, nothing newer
        std::string leafCommonName = "127.0.0.1"; ///< the certificate's subject CN, any bytes
    };

    HttpsTestService()
        : HttpsTestService (Options())
    {
    }
    explicit HttpsTestService (const Options& options);
    ~HttpsTestService();

    bool isReady() const { return error.empty(); }
    const std::string& getError() const { return error; }

    /** "https://127.0.0.1:<port>" */
    std::string getBaseUrl() const;

    /** The CA file that trusts this service's certificate. */
    std::string getCaFile() const;

    /** A CA file that does not trust it (another throwaway CA). */
    std::string getUntrustedCaFile() const;

    /** Answer every following request with this status and body. */
    void answer (int status, const std::string& body);

    /** Read the request, then say nothing until the client gives up. */
    void stall();

    /** Answer with a redirect to location. */
    void redirect (const std::string& location);

    /** Every request so far, byte for byte, in order of arrival. */
    std::vector<std::string> getRequests() const;

    /** Waits (at most timeoutMs) until count requests have been recorded. */
    bool waitForRequests (size_t count, int timeoutMs) const;

    /** A port on 127.0.0.1 where nothing listens (connects are refused). */
    static int findRefusingPort();

private:
    bool run (const juce::StringArray& command);
    void writeMode (const std::string& mode, const std::string& body);

    juce::File folder;
    std::unique_ptr<juce::ChildProcess> server;
    int port = 0;
    std::string error;
};
