/*
 * Runs posted tasks on a fixed set of worker threads, oldest first. Start launches m_threadCount
 * workers that each hold two CComScope objects for their lifetime. Post appends to the pending
 * queue and wakes one worker, which moves the task into the running list while Run executes and
 * then drops it. Stop clears the running flag, wakes every worker, calls Cancel on the running
 * tasks, joins the threads and discards tasks that never started.
 */
#include "ThreadPool.h"

#include "../base/ComScope.h"

namespace qel {

ThreadPoolImpl::~ThreadPoolImpl()
{
    Stop();
}

bool ThreadPoolImpl::IsStopped() const
{
    return !m_running.load();
}

void ThreadPoolImpl::Start()
{
    // exchange makes a second Start a no-op, so threads are launched once per start and stop
    // cycle.
    if (m_running.exchange(true))
        return;
    for (int index = 0; index < m_threadCount; ++index)
        m_threads.emplace_back(&ThreadPoolImpl::WorkerLoop, this, index);
}

// A worker tests for work and starts waiting under the wait lock; Post and Stop signal under
// the same lock, so a signal can never fall between the test and the wait.
void ThreadPoolImpl::Post(std::shared_ptr<IThreadTask> task)
{
    {
        std::lock_guard<std::mutex> pending(m_pendingLock);
        m_pendingTasks.push_back(std::move(task));
    }
    std::lock_guard<std::mutex> wait(m_waitLock);
    m_wakeUp.notify_one();
}

void ThreadPoolImpl::Stop()
{
    // Only the call that turns the flag from true to false does the work, so a repeated Stop, the
    // destructor's included, returns at once.
    if (!m_running.exchange(false))
        return;
    {
        std::lock_guard<std::mutex> wait(m_waitLock);
        m_wakeUp.notify_all();
    }
    {
        // Cancel is called before the join because join waits until each worker's current Run
        // returns.
        std::lock_guard<std::mutex> running(m_runningLock);
        for (const auto& task : m_runningTasks)
            task->Cancel();
    }
    for (auto& thread : m_threads)
        thread.join();
    {
        // Cleared after the join, when no worker can still take a task from the queue.
        std::lock_guard<std::mutex> pending(m_pendingLock);
        m_pendingTasks.clear();
    }
    m_threads.clear();
}

bool ThreadPoolImpl::HasPendingTasks() const
{
    std::lock_guard<std::mutex> pending(m_pendingLock);
    return !m_pendingTasks.empty();
}

std::shared_ptr<IThreadTask> ThreadPoolImpl::TakeOldestPending()
{
    std::lock_guard<std::mutex> pending(m_pendingLock);
    if (m_pendingTasks.empty())
        return nullptr;
    std::shared_ptr<IThreadTask> task = std::move(m_pendingTasks.front());
    m_pendingTasks.pop_front();
    return task;
}

void ThreadPoolImpl::WorkerLoop(int /*index*/)
{
    const CComScope com;
    const CComScope ole(CComScope::Kind::Ole);
    while (m_running.load()) {
        {
            std::unique_lock<std::mutex> wait(m_waitLock);
            // The predicate is checked before sleeping and after every wakeup, so spurious wakeups
            // and a notify that came before the wait are both covered.
            m_wakeUp.wait(wait, [this] { return !m_running.load() || HasPendingTasks(); });
        }
        // A stop wins over pending work; whatever is left in the queue is cleared by Stop.
        if (!m_running.load())
            break;
        std::shared_ptr<IThreadTask> task = TakeOldestPending();
        // Another worker may have taken the task since the wait ended; a null result goes back to
        // waiting.
        if (!task)
            continue;
        std::list<std::shared_ptr<IThreadTask>>::iterator entry;
        {
            std::lock_guard<std::mutex> running(m_runningLock);
            // A std::list iterator stays valid while other workers insert and erase, so this entry
            // can be erased directly after Run.
            entry = m_runningTasks.insert(m_runningTasks.end(), task);
        }
        task->Run();
        {
            std::lock_guard<std::mutex> running(m_runningLock);
            m_runningTasks.erase(entry);
        }
    }
}

}  // namespace qel
