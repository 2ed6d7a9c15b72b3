#include "editor/EditorLoader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/Sampler.h"
#include "engine/Handover.h"
#include "import/LoadIntoPart.h"
#include "state/BankKeeper.h"

namespace tv {

struct EditorLoader::Impl {
    struct Request {
        bool sample = false;
        int part = 0;
        std::string path;
        int presetIndex = 0;
        bool wholeFile = false;
        std::function<void()> work; // a command's work instead of a load
    };

    Sampler& instance;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Request> request;
    bool stop = false;
    std::thread thread;
    // From the moment a request is taken until its load has ended.
    std::atomic<bool> busy{false};
    std::atomic<int> progress{0}; // 0..1000
    std::atomic<unsigned> finished{0};

    explicit Impl(Sampler& i) : instance(i) {}

    bool queue(Request r)
    {
        Engine* engine = instance.engine();
        // A restore of the host's state rebuilds every part: no load of ours
        // starts in the middle of it.
        if (!engine || engine->busy.load())
            return false;
        if (busy.exchange(true))
            return false;
        progress = 0;
        std::lock_guard lock(mutex);
        request = std::move(r);
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
        wake.notify_one();
        return true;
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || request; });
            if (!request)
                return; // stopping with nothing taken
            Request r = std::move(*request);
            request.reset();
            lock.unlock();
            load(r);
            progress = 0;
            ++finished;
            busy = false;
            lock.lock();
        }
    }

    void load(const Request& r)
    {
        PartLoader& loader = instance.partLoader();
        {
            // Another load or a restore finishes first; one of those that is
            // still in the middle of its work is not interrupted by ours.
            LoadingLock loading(instance.engine()->handover);
            if (loader.busy() || instance.keeper().busy)
                return;
        }
        if (r.work)
            r.work();
        else if (r.sample)
            loader.loadSampleIntoPart(r.part, r.path, 60, false);
        else
            loader.loadFileIntoPart(r.part, r.path, r.presetIndex, r.wholeFile);
    }
};

EditorLoader::EditorLoader(Sampler& instance) : impl_(new Impl(instance))
{
    // The pipeline reports its steps here, on whichever thread loads; a
    // restore's loads show too.
    Impl* impl = impl_;
    instance.partLoader().loader.onProgress = [impl](const InstrumentLoader& l) {
        impl->progress = l.progress > 0 ? l.progress : l.subProgress;
    };
}

EditorLoader::~EditorLoader()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
        impl_->wake.notify_one();
    }
    if (impl_->thread.joinable())
        impl_->thread.join();
    {
        LoadingLock loading(impl_->instance.engine()->handover);
        impl_->instance.partLoader().loader.onProgress = nullptr;
    }
    delete impl_;
}

bool EditorLoader::loadFile(int part, const std::string& path, int presetIndex, bool wholeFile)
{
    if (part < 0 || part >= kMidiParts || path.empty())
        return false;
    return impl_->queue({false, part, path, presetIndex, wholeFile, {}});
}

bool EditorLoader::loadSample(int part, const std::string& path)
{
    if (part < 0 || part >= kMidiParts || path.empty())
        return false;
    return impl_->queue({true, part, path, 0, false, {}});
}

bool EditorLoader::runWork(std::function<void()> work)
{
    if (!work)
        return false;
    Impl::Request r;
    r.work = std::move(work);
    return impl_->queue(std::move(r));
}

bool EditorLoader::loading() const
{
    return impl_->busy.load();
}

double EditorLoader::progress() const
{
    return impl_->progress.load() / 1000.0;
}

unsigned EditorLoader::finishedLoads() const
{
    return impl_->finished.load();
}

} // namespace tv
