// Measures the unit link of one processor against a simulated unit on a loopback address:
// how fast a host change reaches the unit, what continuous automation puts on the wire, how
// fast a change made on the unit reaches the host, and what each polling tick costs the
// message thread. Prints a table with the targets; a missed target is a finding, not a
// failure, so the exit code is 0 once the run got as far as measuring.

#include "Core/GlobalData.h"
#include "Core/UnitProtocol.h"
#include "Plugin/VelmoraProcessor.h"

#include "UnitSim.h"
#include "support/BlockPump.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int knobCount = 9;
constexpr int statusIntervalMs = 10;

// Every knob row of the simulated unit runs 0..100, so a position p travels as p * 100.
constexpr float rowMaximum = 100.0f;

double msBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

//==============================================================================
/** Why the benchmark must not run here; empty when it may. The processor starts a device
    search that broadcasts on every interface it finds, so the only safe place is a network
    namespace that holds nothing but an active loopback.
*/
std::string whyNotRunnable()
{
    if (::geteuid() != 0)
        return "bench-link needs root: the simulated unit listens on TCP port 80 of a loopback address.";

    bool onlyLoopback = true;
    bool loopbackSeen = false;

    if (auto* names = ::if_nameindex())
    {
        for (auto* n = names; n->if_index != 0; ++n)
        {
            if (std::strcmp (n->if_name, "lo") == 0)
                loopbackSeen = true;
            else
                onlyLoopback = false;
        }

        ::if_freenameindex (names);
    }

    if (! onlyLoopback || ! loopbackSeen)
        return "bench-link must run inside a private network namespace that has nothing but loopback"
               " (unshare -n): the processor's device search would otherwise broadcast on real interfaces.";

    const int handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up =
        handle >= 0 && ::ioctl (handle, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;

    if (handle >= 0)
        ::close (handle);

    if (! up)
        return "loopback is down in this namespace: run 'ip link set lo up' first.";

    return {};
}

//==============================================================================
/** Points HOME and XDG_DATA_HOME at a fresh temporary folder, so the processor's logs and
    settings stay out of the user's; deletes the folder at the end.
*/
class ScratchHome
{
public:
    ScratchHome()
    {
        std::error_code ignored;
        std::string pattern =
            (std::filesystem::temp_directory_path (ignored) / "velmora-bench-XXXXXX").string();

        if (::mkdtemp (pattern.data()) == nullptr)
            return;

        path = pattern;
        ::setenv ("HOME", path.c_str(), 1);
        ::setenv ("XDG_DATA_HOME", path.c_str(), 1);
    }

    ~ScratchHome()
    {
        if (path.empty())
            return;

        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }

    bool isReady() const { return ! path.empty(); }

private:
    std::string path;
};

//==============================================================================
/** The id/value pairs of a "/knob?" path; empty for any other path. */
std::vector<std::pair<int, double>> knobPairs (const std::string& path)
{
    static const std::string prefix = "/knob?";
    std::vector<std::pair<int, double>> pairs;

    if (path.rfind (prefix, 0) != 0)
        return pairs;

    std::vector<std::string> fields;
    size_t start = prefix.size();

    while (start <= path.size())
    {
        const auto slash = std::min (path.find ('/', start), path.size());
        fields.push_back (path.substr (start, slash - start));
        start = slash + 1;
    }

    for (size_t i = 0; i + 1 < fields.size(); i += 2)
    {
        int id = 0;
        double value = 0.0;
        const auto& idText = fields[i];
        const auto& valueText = fields[i + 1];

        // from_chars reads the classic notation whatever the process locale is.
        if (std::from_chars (idText.data(), idText.data() + idText.size(), id).ec != std::errc()
            || std::from_chars (valueText.data(), valueText.data() + valueText.size(), value).ec
                   != std::errc())
            continue;

        pairs.emplace_back (id, value);
    }

    return pairs;
}

/** True when a wire value stands for the position: the first value of a request travels as a
    decimal, the others truncated to whole numbers, so one unit either way is the same value.
*/
bool carries (double wireValue, float position)
{
    return std::abs (wireValue - (double) position * rowMaximum) <= 1.0;
}

/** Every HTTP request the unit received, with its arrival time. Filled on the unit's server
    threads through UnitSim::Config::onEvent; read on the message thread.
*/
class ArrivalLog
{
public:
    struct Arrival
    {
        Clock::time_point time;
        std::string path;
    };

    void record (const std::string& eventLine)
    {
        const auto now = Clock::now();

        if (eventLine.rfind ("HTTP from ", 0) != 0)
            return;

        const auto get = eventLine.find ("GET ");
        const auto end = get == std::string::npos ? get : eventLine.find (" HTTP/", get + 4);

        if (end == std::string::npos)
            return;

        const std::lock_guard<std::mutex> guard (lock);
        arrivals.push_back ({ now, eventLine.substr (get + 4, end - get - 4) });
    }

    /** The "/knob?" requests that arrived at or after since, in order of arrival. */
    std::vector<Arrival> knobRequestsSince (Clock::time_point since) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<Arrival> found;

        for (const auto& a : arrivals)
            if (a.time >= since && a.path.rfind ("/knob?", 0) == 0)
                found.push_back (a);

        return found;
    }

    /** When the first request after since arrived that set row id to the position. */
    std::optional<Clock::time_point> firstCarrying (Clock::time_point since, int id, float position) const
    {
        for (const auto& a : knobRequestsSince (since))
            for (const auto& [pairId, value] : knobPairs (a.path))
                if (pairId == id && carries (value, position))
                    return a.time;

        return std::nullopt;
    }

private:
    mutable std::mutex lock;
    std::vector<Arrival> arrivals;
};

//==============================================================================
/** A juce::Timer that runs a function on the message thread; stopped when it goes. */
class CallbackTimer : private juce::Timer
{
public:
    explicit CallbackTimer (std::function<void()> f)
        : callback (std::move (f))
    {
    }
    ~CallbackTimer() override { stopTimer(); }

    void start (int intervalMs) { startTimer (intervalMs); }
    void stop() { stopTimer(); }

private:
    void timerCallback() override { callback(); }

    std::function<void()> callback;
};

/** Runs the message loop (and with it every juce::Timer) until done() or the time limit.
    @returns done()
*/
bool pumpUntil (const std::function<bool()>& done, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    auto* messageManager = juce::MessageManager::getInstance();

    while (! done())
    {
        if (Clock::now() >= deadline)
            return false;

        messageManager->runDispatchLoopUntil (1);
    }

    return true;
}

void pumpFor (Clock::duration time)
{
    pumpUntil ([] { return false; }, time);
}

/** Notes when a knob parameter first reaches an awaited value. The processor sets its
    parameters on the message thread; the lock covers a host that would not.
*/
class ParameterWatch : public juce::AudioProcessorParameter::Listener
{
public:
    void await (int parameterIndex, float normalisedValue)
    {
        const std::lock_guard<std::mutex> guard (lock);
        awaitedIndex = parameterIndex;
        awaitedValue = normalisedValue;
        seenAt.reset();
    }

    std::optional<Clock::time_point> getSeenAt() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return seenAt;
    }

    void parameterValueChanged (int parameterIndex, float newValue) override
    {
        const auto now = Clock::now();
        const std::lock_guard<std::mutex> guard (lock);

        if (parameterIndex == awaitedIndex && ! seenAt.has_value()
            && std::abs (newValue - awaitedValue) < 0.005f)
            seenAt = now;
    }

    void parameterGestureChanged (int, bool) override {}

private:
    mutable std::mutex lock;
    int awaitedIndex = -1;
    float awaitedValue = 0.0f;
    std::optional<Clock::time_point> seenAt;
};

//==============================================================================
struct Summary
{
    size_t count = 0;
    double min = NAN, p50 = NAN, p99 = NAN, max = NAN, mean = NAN;
};

/** Nearest-rank percentiles. */
Summary summarise (std::vector<double> samples)
{
    Summary s;
    s.count = samples.size();

    if (samples.empty())
        return s;

    std::sort (samples.begin(), samples.end());
    auto rank = [&] (double p)
    { return samples[(size_t) std::max (0.0, std::ceil (p * (double) samples.size()) - 1.0)]; };
    s.p50 = rank (0.50);
    s.p99 = rank (0.99);
    s.min = samples.front();
    s.max = samples.back();

    double sum = 0.0;
    for (const auto v : samples)
        sum += v;

    s.mean = sum / (double) samples.size();
    return s;
}

struct LatencyResult
{
    std::vector<double> ms;
    int lost = 0;
};

struct AutomationResult
{
    int requests = 0;
    double seconds = 0.0;
    int steps = 0;
    std::vector<double> gapsMs; // between consecutive requests of one burst
    std::vector<double> deliveryMs;
    int lost = 0;
};

struct TickResult
{
    std::vector<double> ms;
    int withoutWork = 0; // ticks that found the previous status receive still running
};

//==============================================================================
class LinkBench
{
public:
    LinkBench (VelmoraProcessor& p, UnitSim& u, ArrivalLog& a)
        : processor (p),
          unit (u),
          arrivals (a)
    {
    }

    /** The unit chosen as the device: the next tick reads serial, port and values. */
    bool connect()
    {
        auto& global = *processor.getGlobalData();

        // The search the constructor started must be over, or it could pick a unit of its own.
        if (! pumpUntil ([&] { return global.finderRunning == 0; }, 20s))
        {
            std::fprintf (stderr,
                          "bench-link: the processor's initial device search did not end within 20 s\n");
            return false;
        }

        unit.setStatusInterval (statusIntervalMs);
        global.SetIP (unit.getAddress());
        global.ipChanged = 1;
        global.deviceConnected = 1;

        if (! pumpUntil ([&] { return processor.areValuesRead(); }, 10s))
        {
            std::fprintf (stderr, "bench-link: the processor never read the unit's values\n");
            return false;
        }

        // The first steady ticks echo the values just read; the measurements start after them.
        pumpFor (600ms);
        return true;
    }

    /** (1) host parameter change -> the GET carrying it arrives at the unit. */
    LatencyResult hostToUnit (int changes)
    {
        LatencyResult result;

        for (int i = 0; i < changes; ++i)
        {
            const int j = i % knobCount;
            const float position = (i / knobCount) % 2 == 0 ? 0.3f : 0.7f;
            const int id = UnitProtocol::requestIds[(size_t) j];

            const auto start = Clock::now();
            knobParameter (j)->setValueNotifyingHost (position);

            std::optional<Clock::time_point> arrived;
            pumpUntil ([&] { return (arrived = arrivals.firstCarrying (start, id, position)).has_value(); },
                       1s);

            if (arrived.has_value())
                result.ms.push_back (msBetween (start, *arrived));
            else
                ++result.lost;

            // Isolated changes, each at another phase of the 20 ms timer, and each clear of the
            // 100 ms request limit that the previous request started.
            const auto next =
                arrived.value_or (start) + 110ms + std::chrono::milliseconds (uniform (0, 19));
            pumpFor (next - Clock::now());
        }

        return result;
    }

    /** (2) every knob changed every 5 ms in bursts; then one last change of all nine. */
    AutomationResult automation (int bursts, int burstMs)
    {
        AutomationResult result;

        for (int b = 0; b < bursts; ++b)
        {
            int step = 0;
            CallbackTimer automator (
                [&]
                {
                    ++step;
                    // Positions 0.10..0.59 while automating; the final ones lie above.
                    for (int j = 0; j < knobCount; ++j)
                        knobParameter (j)->setValueNotifyingHost (0.10f
                                                                  + 0.01f * (float) ((step + 7 * j) % 50));
                });

            const auto burstStart = Clock::now();
            automator.start (5);
            // A random length, so the last change meets the 100 ms request limit at another phase.
            pumpFor (std::chrono::milliseconds (burstMs + uniform (0, 119)));
            automator.stop();

            std::array<float, knobCount> finalPositions {};
            for (int j = 0; j < knobCount; ++j)
            {
                finalPositions[(size_t) j] = 0.80f + 0.01f * (float) j;
                knobParameter (j)->setValueNotifyingHost (finalPositions[(size_t) j]);
            }

            const auto lastChange = Clock::now();
            result.steps += step;
            result.seconds += std::chrono::duration<double> (lastChange - burstStart).count();

            std::optional<Clock::time_point> previous;

            for (const auto& a : arrivals.knobRequestsSince (burstStart))
            {
                if (a.time > lastChange)
                    break;

                ++result.requests;

                if (previous.has_value())
                    result.gapsMs.push_back (msBetween (*previous, a.time));

                previous = a.time;
            }

            std::optional<Clock::time_point> delivered;
            pumpUntil (
                [&]
                {
                    std::map<int, double> atUnit;

                    for (const auto& a : arrivals.knobRequestsSince (lastChange))
                    {
                        for (const auto& [id, value] : knobPairs (a.path))
                            atUnit[id] = value;

                        bool all = true;
                        for (int j = 0; j < knobCount && all; ++j)
                        {
                            const auto it = atUnit.find (UnitProtocol::requestIds[(size_t) j]);
                            all = it != atUnit.end() && carries (it->second, finalPositions[(size_t) j]);
                        }

                        if (all)
                        {
                            delivered = a.time;
                            return true;
                        }
                    }

                    return false;
                },
                1s);

            if (delivered.has_value())
                result.deliveryMs.push_back (msBetween (lastChange, *delivered));
            else
                ++result.lost;

            pumpFor (300ms);
        }

        return result;
    }

    /** (3) a knob turned on the unit -> the host parameter takes its value. */
    LatencyResult unitToHost (int changes)
    {
        LatencyResult result;
        ParameterWatch watch;

        for (int j = 0; j < knobCount; ++j)
            knobParameter (j)->addListener (&watch);

        for (int i = 0; i < changes; ++i)
        {
            const int j = i % knobCount;
            const int id = UnitProtocol::requestIds[(size_t) j];
            // Values in the unit's units (0..100), always away from where the knob stands.
            const int value = (i / knobCount) % 2 == 0 ? 15 + j : 95 - j;

            watch.await (j, (float) value / rowMaximum);
            const auto start = Clock::now();
            unit.turnKnobOnUnit (id, value);

            if (pumpUntil ([&] { return watch.getSeenAt().has_value(); }, 1s))
                result.ms.push_back (msBetween (start, *watch.getSeenAt()));
            else
                ++result.lost;

            // The knob is handed back to the host; the next change starts at another phase.
            unit.clearChangedOnUnit (id);
            pumpFor (std::chrono::milliseconds (60 + uniform (0, 39)));
        }

        for (int j = 0; j < knobCount; ++j)
            knobParameter (j)->removeListener (&watch);

        return result;
    }

    /** (4) the processor's own timer replaced by one that times each tick. Last: the
        processor's timer cannot be restarted.
    */
    TickResult tickCost (int seconds)
    {
        TickResult result;
        processor.stopPollingTimer();

        CallbackTimer ticker (
            [&]
            {
                const bool receiving = processor.receiveRunning != 0;
                const auto start = Clock::now();
                processor.runTimerTickNow();
                result.ms.push_back (msBetween (start, Clock::now()));
                result.withoutWork += receiving ? 1 : 0;
            });

        ticker.start (20);
        pumpFor (std::chrono::seconds (seconds));
        ticker.stop();
        return result;
    }

private:
    juce::AudioProcessorParameter* knobParameter (int j) { return processor.getParameters()[j]; }

    int uniform (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

    VelmoraProcessor& processor;
    UnitSim& unit;
    ArrivalLog& arrivals;
    std::mt19937 random { 20240611u };
};

//==============================================================================
/** The fault run: one new processor per fault, whose ticks are timed on the message thread
    while the unit misbehaves, and which is then destroyed in the middle of it.
*/
struct FaultResult
{
    const char* name;
    double longestTickMs = 0.0;
    double destructorMs = 0.0;
    bool ran = false;
};

class FaultBench
{
public:
    explicit FaultBench (UnitSim& u)
        : unit (u)
    {
    }

    FaultResult run (const char* name, const std::function<void (VelmoraProcessor&)>& before,
                     const std::function<void (VelmoraProcessor&)>& during)
    {
        FaultResult result { name };
        unit.setSilent (false);
        unit.setRefusing (false);
        unit.clearHttpFaults();
        unit.setStatusInterval (statusIntervalMs);

        auto processor = std::make_unique<VelmoraProcessor>();
        processor->stopPollingTimer();
        auto& global = *processor->getGlobalData();

        if (! pumpUntil ([&] { return global.finderRunning == 0; }, 20s))
            return result;

        double longest = 0.0;
        CallbackTimer ticker (
            [&]
            {
                const auto start = Clock::now();
                processor->runTimerTickNow();
                longest = std::max (longest, msBetween (start, Clock::now()));
            });
        ticker.start (20);

        if (before)
            before (*processor);

        global.SetIP (unit.getAddress());
        global.ipChanged = 1;
        global.deviceConnected = 1;

        if (during)
        {
            if (! pumpUntil ([&] { return processor->areValuesRead(); }, 10s))
                return result;

            pumpFor (300ms);
            during (*processor);
        }

        pumpFor (3s);
        ticker.stop();

        const auto start = Clock::now();
        processor.reset();
        result.destructorMs = msBetween (start, Clock::now());
        result.longestTickMs = longest;
        result.ran = true;
        return result;
    }

private:
    UnitSim& unit;
};

void restoreHalfway (VelmoraProcessor& processor)
{
    auto root = std::make_unique<juce::XmlElement> ("Root");

    for (int i = 0; i < knobCount; ++i)
        root->createNewChildElement ("Knob" + juce::String (i))->addTextElement ("0.5");

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*root, block);
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

std::vector<FaultResult> runFaults (UnitSim& unit)
{
    FaultBench bench (unit);
    std::vector<FaultResult> results;

    results.push_back (bench.run ("silent unit chosen",
                                  [&] (VelmoraProcessor&)
                                  {
                                      unit.setStatusInterval (0);
                                      unit.setSilent (true);
                                  },
                                  {}));

    results.push_back (
        bench.run ("unit accepts, never answers",
                   [&] (VelmoraProcessor&) { unit.setHttpFault (UnitSim::HttpFault::neverAnswer); }, {}));

    results.push_back (bench.run ("unit vanishes mid-poll", {},
                                  [&] (VelmoraProcessor&)
                                  {
                                      unit.setHttpFault (UnitSim::HttpFault::neverAnswer);
                                      unit.setStatusInterval (0);
                                      unit.setSilent (true);
                                  }));

    results.push_back (bench.run ("restored state pushed to a slow unit", {},
                                  [&] (VelmoraProcessor& processor)
                                  {
                                      unit.setSlowReplyMs (5000);
                                      unit.setHttpFaultFor ("/knob?", UnitSim::HttpFault::slowReply);
                                      restoreHalfway (processor);
                                  }));

    results.push_back (bench.run ("brightness, balance to a silent unit", {},
                                  [&] (VelmoraProcessor& processor)
                                  {
                                      unit.setSilent (true);
                                      processor.getGlobalData()->setBrightness (40.0f);
                                      processor.getGlobalData()->setBalance (1.5f);
                                  }));

    unit.setSilent (false);
    unit.clearHttpFaults();
    return results;
}

//==============================================================================
std::string format (const char* pattern, ...) __attribute__ ((format (printf, 1, 2)));

std::string format (const char* pattern, ...)
{
    char buffer[256];
    va_list args;
    va_start (args, pattern);
    std::vsnprintf (buffer, sizeof (buffer), pattern, args);
    va_end (args);
    return buffer;
}

void printRow (const std::string& number, const std::string& measure, const std::string& figure,
               const std::string& target, bool pass)
{
    std::printf ("%-3s %-44s %-40s %-14s %s\n", number.c_str(), measure.c_str(), figure.c_str(),
                 target.c_str(), pass ? "PASS" : "MISS");
}

void printFaultTable (const std::vector<FaultResult>& faults, const std::string& unitAddress,
                      const char* buildType)
{
    std::printf ("\nfault run: a new processor per fault against the unit at %s (%s), ticks timed for 3 s,\n"
                 "then the processor destroyed while the fault lasts\n\n",
                 unitAddress.c_str(), buildType);
    std::printf ("%-40s %-22s %-22s %s\n", "fault", "longest tick (<= 1 s)", "destructor (<= 200 ms)",
                 "result");

    for (const auto& f : faults)
    {
        if (! f.ran)
        {
            std::printf ("%-40s %-22s %-22s %s\n", f.name, "-", "-", "NOT RUN");
            continue;
        }

        const bool pass = f.longestTickMs <= 1000.0 && f.destructorMs <= 200.0;
        std::printf ("%-40s %-22s %-22s %s\n", f.name, format ("%.1f ms", f.longestTickMs).c_str(),
                     format ("%.1f ms", f.destructorMs).c_str(), pass ? "PASS" : "MISS");
    }
}

std::string lostNote (int lost)
{
    return lost > 0 ? format (", %d lost", lost) : std::string();
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // "faults" runs only the fault run.
    const bool faultsOnly = argc > 1 && std::strcmp (argv[1], "faults") == 0;

    if (const auto reason = whyNotRunnable(); ! reason.empty())
    {
        std::fprintf (stderr,
                      "%s\nRun it as:\n  sudo unshare -n sh -c 'ip link set lo up && "
                      "build/test/tools/bench-link/bench-link'\n",
                      reason.c_str());
        return 2;
    }

    ScratchHome home;

    if (! home.isReady())
    {
        std::fprintf (stderr, "bench-link: could not make a temporary home folder\n");
        return 2;
    }

    // The link needs no display, but the processor's knob sliders make JUCE create its
    // desktop, which connects to $DISPLAY, or to ":0.0" when that is unset: someone else's
    // display on a shared machine. Xlib cannot parse this name, so it connects nowhere.
    ::setenv ("DISPLAY", ":none", 1);

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The desktop starts a child process to read the system theme: do it while this process
    // still has one thread, so the child cannot inherit a lock another thread holds.
    juce::Desktop::getInstance();
    ArrivalLog arrivals;

    UnitSim::Config config;
    config.statusTarget = "127.0.0.1";
    config.onEvent = [&arrivals] (const std::string& line) { arrivals.record (line); };

    std::string error;
    auto unit = UnitSim::startOnFreeLoopback (config, 0xbe4cu, &error);

    if (unit == nullptr)
    {
        std::fprintf (stderr, "bench-link: the simulated unit did not start: %s\n", error.c_str());
        return 2;
    }

    for (int id = 1; id <= knobCount; ++id)
        unit->setRow (id, { 25, (int) rowMaximum, 0, 1, 0 });

#ifdef NDEBUG
    const char* buildType = "optimised build";
#else
    const char* buildType = "debug build";
#endif

    if (faultsOnly)
    {
        printFaultTable (runFaults (*unit), unit->getAddress(), buildType);
        return 0;
    }

    auto processor = std::make_unique<VelmoraProcessor>();

    // As inside a host: the timer runs on a thread of the plug-in's own, and the host hears of
    // the unit's changes on its audio thread, which processes blocks all along.
    processor->getHostNotices().treatMessageThreadAsPluginsOwn (true);
    auto audio = std::make_unique<BlockPump> (*processor);
    LinkBench bench (*processor, *unit, arrivals);

    if (! bench.connect())
        return 2;

    const auto unitAddress = unit->getAddress();
    const auto benchStart = Clock::now();
    // Enough samples that the p99 is not just the second-worst one.
    const auto hostToUnit = bench.hostToUnit (1000);
    const auto automation = bench.automation (6, 1000);
    const auto unitToHost = bench.unitToHost (50);
    const auto ticks = bench.tickCost (10);
    const double benchSeconds = std::chrono::duration<double> (Clock::now() - benchStart).count();

    audio.reset();
    processor.reset();
    const auto faults = runFaults (*unit);
    unit.reset();

    std::printf (
        "\nbench-link: one processor against a simulated unit at %s (%s, status datagrams every %d ms)\n\n",
        unitAddress.c_str(), buildType, statusIntervalMs);
    std::printf ("%-3s %-44s %-40s %-14s %s\n", "#", "measure", "figure", "target", "result");

    const auto h = summarise (hostToUnit.ms);
    printRow ("1", format ("host change -> GET at unit (%zu isolated)", h.count + (size_t) hostToUnit.lost),
              format ("p50 %.1f ms, p99 %.1f ms%s", h.p50, h.p99, lostNote (hostToUnit.lost).c_str()),
              "p99 <= 30 ms", hostToUnit.lost == 0 && h.p99 <= 30.0);

    // The sustained rate, from the gaps: counting requests per burst would add the one each
    // burst sends at once, a fencepost that says nothing about the limit.
    const auto g = summarise (automation.gapsMs);
    const double rate = g.count > 0 ? 1000.0 / g.mean : NAN;
    printRow ("2a", format ("requests/s, 9 knobs every 5 ms (%.1f s)", automation.seconds),
              format ("%.1f /s (%d requests, min gap %.1f ms)", rate, automation.requests, g.min), "<= 10 /s",
              rate <= 10.0);

    const auto d = summarise (automation.deliveryMs);
    printRow ("2b", format ("last change -> final values (%zu bursts)", d.count + (size_t) automation.lost),
              format ("max %.1f ms, p50 %.1f ms%s", d.max, d.p50, lostNote (automation.lost).c_str()),
              "<= 150 ms", automation.lost == 0 && d.max <= 150.0);

    const auto u = summarise (unitToHost.ms);
    printRow ("3", format ("unit change -> host parameter (%zu changes)", u.count + (size_t) unitToHost.lost),
              format ("p50 %.1f ms, p99 %.1f ms%s", u.p50, u.p99, lostNote (unitToHost.lost).c_str()),
              "p99 <= 100 ms", unitToHost.lost == 0 && u.p99 <= 100.0);

    const auto t = summarise (ticks.ms);
    printRow ("4", format ("message thread per tick (%zu ticks)", t.count),
              format ("p50 %.3f, p99 %.3f, max %.3f ms", t.p50, t.p99, t.max), "p99 <= 2 ms", t.p99 <= 2.0);

    std::printf ("\nnotes: host -> unit max %.1f ms; unit -> host max %.1f ms (told on the audio thread, a "
                 "block every 5 ms)\n",
                 h.max, u.max);
    std::printf (
        "       automation: %.0f steps/s of the 5 ms timer; gaps between requests p50 %.1f, mean %.1f,"
        " max %.1f ms; delivery per burst:",
        automation.steps / std::max (automation.seconds, 1.0e-9), g.p50, g.mean, g.max);
    for (const auto ms : automation.deliveryMs)
        std::printf (" %.1f", ms);
    std::printf (" ms\n       %d of %zu timed ticks found the previous status receive still running; "
                 "measured in %.1f s\n",
                 ticks.withoutWork, ticks.ms.size(), benchSeconds);

    printFaultTable (faults, unitAddress, buildType);
    return 0;
}
