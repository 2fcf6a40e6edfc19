#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** Stands in for an instance's counted workers: start() runs a body on a thread of its own,
    and the destructor (or joinAll) waits for every one of them.
*/
class TestWorkers
{
public:
    ~TestWorkers() { joinAll(); }

    bool start (std::function<void()> body)
    {
        const std::lock_guard<std::mutex> guard (lock);
        threads.emplace_back (std::move (body));
        return true;
    }

    std::function<bool (std::function<void()>)> starter()
    {
        return [this] (std::function<void()> body) { return start (std::move (body)); };
    }

    void joinAll()
    {
        std::vector<std::thread> toJoin;
        {
            const std::lock_guard<std::mutex> guard (lock);
            toJoin.swap (threads);
        }

        for (auto& t : toJoin)
            t.join();
    }

private:
    std::mutex lock;
    std::vector<std::thread> threads;
};
