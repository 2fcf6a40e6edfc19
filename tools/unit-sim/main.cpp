// unit-sim: a simulated unit to run by hand, printing every request it gets.
//
//   unit-sim --address 127.0.0.2 [--http-port N] [--serial XXXXXXXXXX] ...
//
// With --commands it also takes lines on stdin, so that a test outside the process can turn
// controls on the unit's own panel.
//
// Port 80 and UDP 4029 need root, or a private network namespace:
//   sudo unshare -n sh -c 'ip link set lo up && unit-sim --address 127.0.0.2'

#include "UnitSim.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
void printUsage()
{
    std::cout
        << "usage: unit-sim --address A.B.C.D [options]\n"
           "  --http-port N             TCP port of the HTTP server (default 80; 0 = any)\n"
           "  --serial TEXT             serial number (default VM10000001)\n"
           "  --type WORD               device-type word (default VELMORA)\n"
           "  --name TEXT               unit name (default Velmora)\n"
           "  --firmware TEXT           firmware version text (default 1.4.017)\n"
           "  --mac TEXT                MAC address text (default 00:1A:2B:3C:4D:5E)\n"
           "  --no-discovery            no discovery responder\n"
           "  --discovery-port N        UDP port of the discovery responder (default 4029)\n"
           "  --discovery-bind A.B.C.D  address the responder listens on (default: --address;\n"
           "                            0.0.0.0 to hear subnet broadcasts)\n"
           "  --discovery-reply-port N  port replies go to (default 4028)\n"
           "  --discovery-reply V       normal|silent|wrong-type|type-before-colon|no-colon|no-quotes|empty\n"
           "  --status-port N           UDP port announced in /info (default 40000 + last octet)\n"
           "  --status-target A.B.C.D   where status datagrams go (default 127.0.0.1)\n"
           "  --status-interval-ms N    send a status datagram every N ms (default 0 = never)\n"
           "  --fault F                 none|never-answer|close|reset|two-segments|nul-bytes|\n"
           "                            too-short|missing-markers|markers-at-end|error-404|slow|\n"
           "                            refuse|silent (slow: replies after 3 s; silent: connects\n"
           "                            time out)\n"
           "  --commands                read commands from stdin, one a line:\n"
           "                              turn ID VALUE   turn control ID (0-13) on the unit's own\n"
           "                                              panel to VALUE (knobs 0-255, switches 0/1)\n";
}

// Serialises output so that lines written at the same time by the command reader thread, the main
// thread and the unit's onEvent callback never interleave.
std::mutex printLock;

void print (const std::string& line)
{
    std::lock_guard<std::mutex> guard (printLock);
    // std::endl flushes each line at once, so a test reading this process through a pipe sees
    // every event as it happens rather than when the buffer fills.
    std::cout << line << std::endl;
}

// Accepts exactly "turn ID VALUE" with nothing after it and an ID in [0, UnitSim::rowCount). For
// example "turn 3 200" calls turnKnobOnUnit (3, 200), while "turn 3 200 x", "turn 3" and "turn -1
// 5" are reported as unknown. VALUE is passed on without any range check, and an empty line is
// ignored silently.
void runCommand (UnitSim& unit, const std::string& line)
{
    std::istringstream words (line);
    std::string verb;
    int id = -1, value = 0;
    std::string rest;

    // The extraction of rest must fail; if it succeeds, the line carried extra words and is
    // rejected as a whole.
    if (words >> verb && verb == "turn" && words >> id >> value && ! (words >> rest) && id >= 0
        && id < UnitSim::rowCount)
    {
        unit.turnKnobOnUnit (id, value);
        print ("turned on the unit: id " + std::to_string (id) + " value " + std::to_string (value));
    }
    else if (! line.empty())
    {
        print ("unit-sim: unknown command: " + line);
    }
}

/** Reads command lines from stdin until stop is set or stdin ends; never waits on it longer
    than 100 ms at a time, so that the program can end.
*/
void readCommands (UnitSim& unit, const std::atomic<bool>& stop)
{
    std::string pending;
    char buffer[256];

    while (! stop)
    {
        // Polling with a 100 ms timeout instead of blocking in read lets the loop see stop soon
        // after main sets it, even when no input ever arrives.
        pollfd input { STDIN_FILENO, POLLIN, 0 };

        // A timeout or a poll error both just loop back to check stop again.
        if (poll (&input, 1, 100) <= 0)
            continue;

        const auto got = read (STDIN_FILENO, buffer, sizeof (buffer));

        // Zero means stdin has ended and a negative value means the read failed. Either way the
        // reader stops for good, while main keeps running until a stop signal arrives.
        if (got <= 0)
            return;

        pending.append (buffer, (size_t) got);

        // Runs every complete line and keeps any partial tail for the next read. Reading "turn 1
        // 5\ntu" runs "turn 1 5" and keeps "tu". A last line with no newline before stdin ends is
        // never run.
        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            runCommand (unit, pending.substr (0, end));
            pending.erase (0, end + 1);
        }
    }
}

// Parses a whole decimal string as a port in 0 to 65535. "80" sets port to 80, while "", "80x",
// "-1" and "70000" return false and leave port unchanged.
bool toPort (const std::string& text, uint16_t& port)
{
    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);

    if (text.empty() || *end != '\0' || value < 0 || value > 65535)
        return false;

    port = (uint16_t) value;
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // A client that resets while the unit answers must not end the program.
    std::signal (SIGPIPE, SIG_IGN);

    // Maps --fault names to HttpFault values. "refuse" and "silent" are absent because they map to
    // setRefusing and setSilent after start.
    static const std::map<std::string, UnitSim::HttpFault> faults {
        { "none", UnitSim::HttpFault::none },
        { "never-answer", UnitSim::HttpFault::neverAnswer },
        { "close", UnitSim::HttpFault::closeWithoutReply },
        { "reset", UnitSim::HttpFault::resetConnection },
        { "two-segments", UnitSim::HttpFault::twoSegments },
        { "nul-bytes", UnitSim::HttpFault::nulBytes },
        { "too-short", UnitSim::HttpFault::tooShort },
        { "missing-markers", UnitSim::HttpFault::missingMarkers },
        { "markers-at-end", UnitSim::HttpFault::markersAtEnd },
        { "error-404", UnitSim::HttpFault::error404 },
        { "slow", UnitSim::HttpFault::slowReply }
    };

    static const std::map<std::string, UnitSim::DiscoveryReply> discoveryReplies {
        { "normal", UnitSim::DiscoveryReply::normal },
        { "silent", UnitSim::DiscoveryReply::silent },
        { "wrong-type", UnitSim::DiscoveryReply::wrongType },
        { "type-before-colon", UnitSim::DiscoveryReply::typeBeforeColon },
        { "no-colon", UnitSim::DiscoveryReply::noColon },
        { "no-quotes", UnitSim::DiscoveryReply::noQuotes },
        { "empty", UnitSim::DiscoveryReply::empty }
    };

    UnitSim::Config config;
    // Cleared so that the check after parsing can tell whether --address was given, whatever
    // address Config holds by default.
    config.address.clear();
    // The names are checked while parsing but converted only after start, so the later at()
    // lookups cannot throw.
    std::string fault = "none", discoveryReply = "normal";
    bool commands = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "--help" || option == "-h")
        {
            printUsage();
            return 0;
        }

        if (option == "--no-discovery")
        {
            config.discovery = false;
            continue;
        }

        if (option == "--commands")
        {
            commands = true;
            continue;
        }

        // Every option that is not handled above takes a value, so a trailing option with nothing
        // after it is a usage error with exit code 2.
        if (i + 1 >= argc)
        {
            std::cerr << "unit-sim: " << option << " needs a value\n";
            return 2;
        }

        // The pre-increment consumes the value so that the loop resumes at the next option.
        const std::string value = argv[++i];
        bool ok = true;

        if (option == "--address")
            config.address = value;
        else if (option == "--http-port")
            ok = toPort (value, config.httpPort);
        else if (option == "--serial")
            config.serial = value;
        else if (option == "--type")
            config.deviceType = value;
        else if (option == "--name")
            config.name = value;
        else if (option == "--firmware")
            config.firmware = value;
        else if (option == "--mac")
            config.mac = value;
        else if (option == "--discovery-port")
            ok = toPort (value, config.discoveryPort);
        else if (option == "--discovery-bind")
            config.discoveryBindAddress = value;
        else if (option == "--discovery-reply-port")
            ok = toPort (value, config.discoveryReplyPort);
        else if (option == "--discovery-reply")
        {
            discoveryReply = value;
            ok = discoveryReplies.count (value) > 0;
        }
        else if (option == "--status-port")
            ok = toPort (value, config.statusPort);
        else if (option == "--status-target")
            config.statusTarget = value;
        else if (option == "--status-interval-ms")
            config.statusIntervalMs = std::atoi (value.c_str());
        else if (option == "--fault")
        {
            fault = value;
            ok = value == "refuse" || value == "silent" || faults.count (value) > 0;
        }
        else
        {
            std::cerr << "unit-sim: unknown option " << option << "\n";
            printUsage();
            return 2;
        }

        if (! ok)
        {
            std::cerr << "unit-sim: bad value for " << option << ": " << value << "\n";
            return 2;
        }
    }

    if (config.address.empty())
    {
        printUsage();
        return 2;
    }

    // Routes the unit's events through the same locked print as the command output.
    config.onEvent = print;

    // Wait for the stop signals synchronously, so no handler runs inside the server threads.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // Blocks the signals before the unit is constructed and started, because threads inherit the
    // signal mask of the thread that creates them. Any thread started later therefore leaves
    // SIGINT and SIGTERM pending for the sigwait call below.
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    UnitSim unit (config);
    std::string error;

    // A failure to start exits with 1, which keeps it apart from the usage errors that exit with
    // 2.
    if (! unit.start (&error))
    {
        std::cerr << "unit-sim: " << error << "\n";
        return 1;
    }

    // Faults are applied only after a successful start, and only one of refusing, silent or an
    // HTTP fault is set.
    if (fault == "refuse")
        unit.setRefusing (true);
    else if (fault == "silent")
        unit.setSilent (true);
    else
        unit.setHttpFault (faults.at (fault));

    unit.setDiscoveryReply (discoveryReplies.at (discoveryReply));

    std::atomic<bool> stopCommands { false };
    std::thread commandReader;

    // The lambda captures unit and stopCommands by reference, which is sound because both outlive
    // the thread and the thread is joined before main returns.
    if (commands)
        commandReader = std::thread ([&unit, &stopCommands] { readCommands (unit, stopCommands); });

    int received = 0;
    // Blocks the main thread until SIGINT or SIGTERM arrives.
    sigwait (&stopSignals, &received);

    // The reader sees the flag within about 100 ms. Joining it before unit.stop means no
    // turnKnobOnUnit call can reach a unit that is stopping.
    stopCommands = true;

    if (commandReader.joinable())
        commandReader.join();

    unit.stop();
    std::cout << "unit-sim: stopped" << std::endl;
    return 0;
}
