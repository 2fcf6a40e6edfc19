/*
 * Performs one HTTPS request on libcurl. perform checks the scheme and the abort flag, then sets
 * up an easy handle. runAbortable drives that handle through a multi handle in polls of at most 50
 * ms, checking the flag between them. appendCapped collects the body into the shared Transfer
 * until the cap is reached. The CURLcode, Transfer's overflow and the aborted flag then choose the
 * Result.
 */
#include "HttpsClient.h"

#include <curl/curl.h>

#include <mutex>

namespace
{
// Shared with appendCapped through CURLOPT_WRITEDATA; overflow tells perform that a failure came
// from the cap.
struct Transfer
{
    std::string* body;
    std::size_t maxBytes;
    bool overflow = false;
};

std::size_t appendCapped (char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const std::size_t bytes = size * count;

    // With a cap of 65536 and 65000 bytes held, 1000 more make 66000, so 0 is returned and libcurl
    // fails the transfer with a write error.
    if (t.body->size() + bytes > t.maxBytes)
    {
        t.overflow = true;
        return 0; // anything but bytes ends the transfer
    }

    t.body->append (data, bytes);
    return bytes;
}

bool abortRequested (const std::atomic<std::uint8_t>* flag)
{
    return flag != nullptr && flag->load() != 0;
}

// Runs the transfer in steps of at most 50 ms, so a raised abort flag ends it that soon
// whatever the transfer is waiting for (name lookup, connect, TLS, a silent server).
CURLcode runAbortable (CURL* curl, const std::atomic<std::uint8_t>* abortFlag, bool& aborted)
{
    CURLM* multi = curl_multi_init();
    if (multi == nullptr)
        return CURLE_OUT_OF_MEMORY;

    curl_multi_add_handle (multi, curl);

    CURLcode code = CURLE_OK;
    int running = 1;

    while (running != 0)
    {
        if (curl_multi_perform (multi, &running) != CURLM_OK)
        {
            code = CURLE_SEND_ERROR;
            break;
        }

        // Checked before the abort flag, so a transfer that has just finished is reported with its
        // own result.
        if (running == 0)
            break;

        if (abortRequested (abortFlag))
        {
            aborted = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }

        curl_multi_poll (multi, nullptr, 0, 50, nullptr);
    }

    // Only a finished transfer has a result to read; otherwise code keeps the value set in the
    // loop.
    if (running == 0)
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read (multi, &left))
            if (message->msg == CURLMSG_DONE)
                code = message->data.result;
    }

    curl_multi_remove_handle (multi, curl);
    curl_multi_cleanup (multi);
    return code;
}

void initialiseOnce()
{
    static std::once_flag once;
    // call_once makes concurrent first requests share a single curl_global_init.
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}
} // namespace

HttpsClient::Response HttpsClient::perform (const Request& request)
{
    Response response;

    if (request.url.compare (0, 8, "https://") != 0)
    {
        response.result = Result::notHttps;
        return response;
    }

    if (abortRequested (request.abortFlag))
    {
        response.result = Result::aborted;
        return response;
    }

    initialiseOnce();

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        response.error = "no curl handle";
        return response;
    }

    Transfer transfer { &response.body, request.maxBodyBytes };
    // Zero-filled, so errorText[0] later shows whether libcurl wrote a description.
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt (curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Versions before 1.2 have known weaknesses; a service that offers nothing newer is refused.
    curl_easy_setopt (curl, CURLOPT_SSLVERSION, (long) CURL_SSLVERSION_TLSv1_2);
    // The path is sent as the caller built it: "." and ".." segments are not squeezed out.
    curl_easy_setopt (curl, CURLOPT_PATH_AS_IS, 1L);

    if (! request.caFile.empty())
        curl_easy_setopt (curl, CURLOPT_CAINFO, request.caFile.c_str());

    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, (long) request.totalTimeoutMs);
    // Time-outs by signal would reach the host's own threads.
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, appendCapped);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errorText);

    if (request.post)
    {
        curl_easy_setopt (curl, CURLOPT_POST, 1L);
        // An empty body of size 0 is set, so libcurl does not fetch a body through its read
        // callback.
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, 0L);
    }

    bool aborted = false;
    const CURLcode code = runAbortable (curl, request.abortFlag, aborted);
    // Read before cleanup frees the handle; it stays 0 when no answer arrived.
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_cleanup (curl);

    if (code == CURLE_OK)
    {
        response.result = Result::ok;
        return response;
    }

    response.error = errorText[0] != 0 ? errorText : curl_easy_strerror (code);
    // A failed transfer returns no partial body.
    response.body.clear();

    // Overflow is tested first, because the cap's write error also ends the transfer and must be
    // reported as tooLarge rather than failed.
    if (transfer.overflow)
        response.result = Result::tooLarge;
    else if (aborted)
        response.result = Result::aborted;
    else
        response.result = Result::failed;

    return response;
}
