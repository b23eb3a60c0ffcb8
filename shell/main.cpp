/*
 * Starts the desktop program: it draws the channel key, builds the page's bridge script, loads the
 * context, registers the services and enters the GTK shell. The key must exist before the script
 * that carries it, and the context before the file service, which needs its identifier. The
 * application, the workers and the context are function statics, so callbacks and worker jobs can
 * refer to them after the set-up code is done.
 */
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "config.hpp"
#include "fatal.hpp"
#include "fs_service.hpp"
#include "greet.hpp"
#include "page_scripts.hpp"
#include "platform/gtk/services.hpp"
#include "platform/gtk/shell.hpp"
#include "z85.hpp"

namespace selvary::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const AssetTable* assets;
  std::unique_ptr<ApplicationContext> context;
};

// An exception must not leave a thread's entry function, so it is caught here and its text goes to
// fail_fast.
void* build_context_thread(void* data) {
  name_current_thread("app-context");
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = std::make_unique<ApplicationContext>(build_context_shim(*job->assets));
  } catch (const std::exception& error) {
    fail_fast(error.what());
  }
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
ApplicationContext build_context_on_thread(const AssetTable& assets) {
  ContextJob job{&assets, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error code and does not set errno, hence strerror(rc).
  if (rc != 0) fail_fast(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The job lives in this stack frame, so the thread has to finish before the result is read and
  // the frame goes away.
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

void run_application(bool automation) {
  static Application application;
  static WorkerPool workers(2);
  application.automation = automation;
  try {
    application.key = draw_channel_key();
    application.server_url = effective_server_url(std::getenv("SELVARY_SERVER_URL"));
    application.init_script = bridge_script("linux", application.key, application.server_url);
  } catch (const std::exception& error) {
    fail_fast(error.what());
  }
  static const ApplicationContext context = build_context_on_thread(embedded_assets());
  application.services.add(make_opener_service());
  application.services.add(make_fs_service(workers, post_to_main, context.config.identifier));
  application.command_handler = command_handler_shim;

  std::string error = run_shell(application, context);
  // Reached when run_shell returns, as it does when the display cannot be opened; closing the
  // window ends the process inside run_shell.
  fail_fast("an error occurred running the program: " + error);
}

}  // namespace

}  // namespace selvary::shell

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
  selvary::shell::run_application(automation);
}
