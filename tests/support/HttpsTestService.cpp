/*
 * Runs a local HTTPS server for the tests. The constructor fills a fresh temporary folder with an
 * embedded Python server script, uses openssl to make a CA, a leaf certificate signed by it and a
 * second unrelated CA, then starts python3 and waits until the script writes its port to a file.
 * Tests steer the replies by rewriting the mode and body files, which the script reads again for
 * each request. They read back what arrived from the requests file, where each record is a decimal
 * length, a newline and the raw bytes. The error string is empty while setup succeeds, so
 * isReady() depends on every failing step setting it.
 */
#include "HttpsTestService.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{
// Serves one request per connection. The mode file says how: "answer <status>" (body from the
// body file), "stall", or "redirect" (location from the body file). Each request is appended
// to the requests file as "<length>\n<bytes>".
constexpr const char* serverScript = R"PY(
import http.server, os, socketserver, ssl, sys, threading, time
folder = sys.argv[1]
lock = threading.Lock()

def read(name):
    try:
        with open(os.path.join(folder, name), 'rb') as f:
            return f.read()
    except FileNotFoundError:  # juce::File::replaceWithData deletes the file for no bytes
        return b''

class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = self.connection.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, rest = data.partition(b'\r\n\r\n')
        length = 0
        for line in head.split(b'\r\n')[1:]:
            name, _, value = line.partition(b':')
            if name.strip().lower() == b'content-length':
                length = int(value.strip())
        while len(rest) < length:
            chunk = self.connection.recv(65536)
            if not chunk:
                break
            rest += chunk
        with lock:
            with open(os.path.join(folder, 'requests'), 'ab') as f:
                raw = head + b'\r\n\r\n' + rest
                f.write(str(len(raw)).encode() + b'\n' + raw)
        mode = read('mode').decode().split()
        body = read('body')
        if mode[0] == 'stall':
            time.sleep(60)
            return
        if mode[0] == 'redirect':
            reply = b'HTTP/1.1 302 Found\r\nLocation: ' + body + b'\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
        else:
            reply = (b'HTTP/1.1 ' + mode[1].encode() + b' X\r\nContent-Type: text/plain\r\nContent-Length: '
                     + str(len(body)).encode() + b'\r\nConnection: close\r\n\r\n' + body)
        self.connection.sendall(reply)

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, 'leaf.pem'), os.path.join(folder, 'leaf.key'))
if len(sys.argv) > 2 and sys.argv[2] == 'tls11':
    import warnings
    warnings.simplefilter('ignore')
    context.set_ciphers('DEFAULT:@SECLEVEL=0')
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = ssl.TLSVersion.TLSv1_1
server = Server(('127.0.0.1', 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
server.serve_forever()
)PY";
} // namespace

HttpsTestService::HttpsTestService (const Options& options)
{
    // createTempFile only picks an unused name; turning it into a directory keeps every generated
    // file in one place, so the destructor's deleteRecursively removes them all.
    folder = juce::File::createTempFile ("velmora-https");
    if (! folder.createDirectory())
    {
        error = "no temporary folder";
        return;
    }

    // openssl reads this file through -extfile when it signs the leaf. With an IP subjectAltName
    // present, clients check the address against the SAN and not the CN, so leafCommonName can
    // hold any bytes without breaking connections to 127.0.0.1.
    folder.getChildFile ("leaf.ext")
        .replaceWithText ("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                          "extendedKeyUsage=serverAuth\n",
                          false, false, "\n");
    folder.getChildFile ("server.py").replaceWithText (serverScript, false, false, "\n");
    // Creates the mode and body files before the script can read them, so the first request gets a
    // 200 with an empty body.
    writeMode ("answer 200", "");

    const auto path = [this] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    // -nodes leaves the private keys unencrypted, so the server can load leaf.key without a
    // passphrase.
    const juce::StringArray ecKey { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };

    // A self-signed (-x509) certificate with a fresh key, valid for 2 days. It is used twice: once
    // for the CA that signs the leaf and once for the CA that signs nothing.
    auto caCommand = [&] (const char* key, const char* cert, const char* name)
    {
        juce::StringArray c { "openssl", "req", "-x509" };
        c.addArray (ecKey);
        c.addArray ({ "-keyout", path (key), "-out", path (cert), "-days", "2", "-subj", name });
        return c;
    };

    juce::StringArray leafRequest { "openssl", "req" };
    leafRequest.addArray (ecKey);
    leafRequest.addArray ({ "-keyout", path ("leaf.key"), "-out", path ("leaf.csr"), "-subj",
                            juce::String::fromUTF8 (("/CN=" + options.leafCommonName).c_str()) });

    // Signs leaf.csr with the trusted CA. -CAcreateserial lets openssl create the serial file it
    // needs on a first signing.
    const juce::StringArray leafSign { "openssl",
                                       "x509",
                                       "-req",
                                       "-in",
                                       path ("leaf.csr"),
                                       "-CA",
                                       path ("ca.pem"),
                                       "-CAkey",
                                       path ("ca.key"),
                                       "-CAcreateserial",
                                       "-out",
                                       path ("leaf.pem"),
                                       "-days",
                                       "2",
                                       "-extfile",
                                       path ("leaf.ext") };

    // The order matters: ca.pem and ca.key must exist before leafSign, and leaf.csr before
    // leafSign. Evaluation stops at the first failure, which leaves run's message in error, server
    // null and port 0.
    if (! run (caCommand ("ca.key", "ca.pem", "/CN=Velmora Test CA")) || ! run (leafRequest)
        || ! run (leafSign) || ! run (caCommand ("other.key", "other.pem", "/CN=Untrusted Test CA")))
        return;

    server = std::make_unique<juce::ChildProcess>();
    // Passing 0 as the stream flags asks for no output streams. The last argument turns on the
    // script's TLS 1.0–1.1 branch only when it is exactly "tls11".
    if (! server->start (juce::StringArray { "/usr/bin/python3", path ("server.py"), folder.getFullPathName(),
                                             options.onlyTls11 ? "tls11" : "any" },
                         0))
    {
        error = "python3 did not start";
        return;
    }

    const auto portFile = folder.getChildFile ("port");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    // The script writes port.tmp and then renames it, so once "port" exists it holds the whole
    // number. Waiting also ends after 60 s or when the process exits.
    while (! portFile.existsAsFile() && std::chrono::steady_clock::now() < end && server->isRunning())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // A missing port file loads as an empty string, which parses as 0, so any failed start is
    // reported here.
    port = portFile.loadFileAsString().getIntValue();
    if (port <= 0)
        error = "the HTTPS service did not start";
}

HttpsTestService::~HttpsTestService()
{
    // server is null when setup stopped before starting python3. Killing the process and waiting
    // for it comes before the folder holding its files is deleted.
    if (server != nullptr)
    {
        server->kill();
        server->waitForProcessToFinish (5000);
    }

    folder.deleteRecursively();
}

// readAllProcessOutput returns once the child closes its output, so the 20 s wait only bounds the
// exit that follows. A non-zero exit code puts the whole command line and its output into error.
bool HttpsTestService::run (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        error = "cannot start " + command[0].toStdString();
        return false;
    }

    const auto output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (20000) || process.getExitCode() != 0)
    {
        error = command.joinIntoString (" ").toStdString() + " failed: " + output.toStdString();
        return false;
    }

    return true;
}

// Until the service has started, port is still 0.
std::string HttpsTestService::getBaseUrl() const
{
    return "https://127.0.0.1:" + std::to_string (port);
}

std::string HttpsTestService::getCaFile() const
{
    return folder.getChildFile ("ca.pem").getFullPathName().toStdString();
}

std::string HttpsTestService::getUntrustedCaFile() const
{
    return folder.getChildFile ("other.pem").getFullPathName().toStdString();
}

void HttpsTestService::writeMode (const std::string& mode, const std::string& body)
{
    // The body first: the service reads the mode, then the body, for each request.
    folder.getChildFile ("body").replaceWithData (body.data(), body.size());
    // The mode line is split on whitespace by the script: "answer 404" gives status 404, and for
    // "stall" or "redirect" any other words are ignored.
    folder.getChildFile ("mode").replaceWithText (mode, false, false, "\n");
}

void HttpsTestService::answer (int status, const std::string& body)
{
    writeMode ("answer " + std::to_string (status), body);
}

void HttpsTestService::stall()
{
    writeMode ("stall", "");
}

void HttpsTestService::redirect (const std::string& location)
{
    writeMode ("redirect", location);
}

// Parsing example: "3\nabc4\nwxyz" gives length 3 and "abc", moves pos to 5, then gives length 4
// and "wxyz", moving pos to 11, which is the end.
std::vector<std::string> HttpsTestService::getRequests() const
{
    juce::MemoryBlock data;
    folder.getChildFile ("requests").loadFileAsData (data);

    const std::string all (static_cast<const char*> (data.getData()), data.getSize());
    std::vector<std::string> requests;
    size_t pos = 0;

    while (pos < all.size())
    {
        const auto newline = all.find ('\n', pos);
        if (newline == std::string::npos)
            break;

        const auto length = (size_t) std::stoul (all.substr (pos, newline - pos));
        // A record cut short here is returned intact by a later call, once the server has finished
        // appending it.
        if (newline + 1 + length > all.size())
            break; // still being written
        requests.push_back (all.substr (newline + 1, length));
        pos = newline + 1 + length;
    }

    return requests;
}

// Every poll reads and parses the whole requests file again, every 10 ms.
bool HttpsTestService::waitForRequests (size_t count, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (getRequests().size() < count)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}

int HttpsTestService::findRefusingPort()
{
    // Bound but never listening: connects to it are refused for as long as this socket lives,
    // and no other socket can take the port meanwhile. The socket is left open for the test.
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    // Port 0 in address lets bind choose a free ephemeral port, which getsockname then reads back.
    // Any failure returns 0.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t size = sizeof (address);

    if (s < 0 || ::bind (s, reinterpret_cast<sockaddr*> (&address), size) != 0
        || ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &size) != 0)
        return 0;

    // The port comes back in network byte order and is converted to host order here.
    return ntohs (address.sin_port);
}
