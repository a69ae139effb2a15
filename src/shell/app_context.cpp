/*
 * Gathers four pointers on a short-lived thread with a stack size of its own. The caller waits in
 * pthread_join, so the job can lie on the caller's stack and its result is read without a lock.
 * Failures go to stderr and end the process through _exit, which runs no atexit handlers or static
 * destructors.
 */
#include "shell/app_context.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace sealbook::shell {

AppContext build_app_context() {
  return AppContext{&config::app_config(), &assets::embedded_assets(),
                    &config::default_window_icon(), &config::allowed_commands()};
}

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  AppContext context{};
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Linux takes at most 15 characters; this name has exactly 15.
  pthread_setname_np(pthread_self(), "gen-app-context");
  // An exception that left the thread function would end in std::terminate, not status 101.
  try {
    job->context = build_app_context();
  } catch (...) {
    std::fputs("the generated application context failed while it was being created\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  return nullptr;
}

[[noreturn]] void thread_failure(int err) {
  std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
               std::strerror(err), err);
  std::fflush(stderr);
  _exit(101);
}

}  // namespace

AppContext make_app_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) thread_failure(err);
  if (int err = pthread_attr_setstacksize(&attr, kContextStack)) thread_failure(err);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err) thread_failure(err);
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace sealbook::shell
