#include "core/LargeStack.h"

#include <pthread.h>

#include <exception>

namespace qvn {
namespace {

struct StackRun {
    const std::function<int()>* body = nullptr;
    int result = 0;
    std::exception_ptr failure;
};

void* runBody(void* argument)
{
    StackRun& run = *static_cast<StackRun*>(argument);
    try {
        run.result = (*run.body)();
    } catch (...) {
        run.failure = std::current_exception();
    }
    return nullptr;
}

} // namespace

int runWithStack(std::size_t bytes, const std::function<int()>& body)
{
    StackRun run;
    run.body = &body;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return body();
    pthread_t thread;
    const bool started =
        pthread_attr_setstacksize(&attributes, bytes) == 0 && pthread_create(&thread, &attributes, runBody, &run) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        return body();
    pthread_join(thread, nullptr);
    if (run.failure)
        std::rethrow_exception(run.failure);
    return run.result;
}

} // namespace qvn
