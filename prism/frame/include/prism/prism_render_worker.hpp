// A render worker: one command queue, its one command list and one fence,
// used synchronously by one thread at a time (record, submit, wait).
#pragma once

#include <memory>
#include <string>

#include "rhi/rhi.h"

namespace Prism {

class RenderWorker {
public:
    rhi::RenderDevice* device = nullptr;  // not owned
    std::string name;
    std::unique_ptr<rhi::RenderCommandQueue> commandQueue;
    std::unique_ptr<rhi::RenderCommandList> commandList;
    std::unique_ptr<rhi::RenderCommandFence> commandFence;

    RenderWorker(rhi::RenderDevice* device, const std::string& name, rhi::RenderCommandListType type);
    // Destroys the fence, the list, then the queue.
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Submits the command list alone, signalling the worker's fence.
    void execute();
    // Returns once the last submission has completed.
    void wait();
};

// Records one batch on a worker: the list is begun on construction, and on
// destruction ended, executed and waited for, so everything recorded in the
// scope has run when it is left.
class RenderWorkerExecution {
public:
    RenderWorker* worker = nullptr;

    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution();
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;
};

}  // namespace Prism
