/*
 * Runs the context's construction on a separate thread with a larger stack and hands the result
 * back through a ContextJob on the caller's stack. The caller joins the thread before it reads the
 * job, so no lock is needed.
 */
#include "context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "zemvari/app_context/app_context.h"
#include "zemvari/platform/fatal.h"

namespace zemvari::core {
namespace {

struct ContextJob {
    std::optional<platform::AppContext> context;
    bool failed = false;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    // Linux allows 15 characters in a thread name, and this one uses them all; a longer name would
    // be refused.
    pthread_setname_np(pthread_self(), "gen-app-context");
    try {
        job->context = app_context::app_context(app_context::EmbeddedAssetTable::compiled());
    } catch (...) {
        // An exception that left a thread's start function would end the process, so it is
        // recorded for the caller instead.
        job->failed = true;
    }
    return nullptr;
}

}  // namespace

platform::AppContext build_context_on_own_thread() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) platform::fatal_error("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fputs("the generated application context failed during creation\n", stderr);
        std::exit(101);
    }
    return std::move(*job.context);
}

}  // namespace zemvari::core
