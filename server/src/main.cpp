#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>

#include "accounts.hpp"
#include "api.hpp"
#include "http.hpp"
#include "options.hpp"
#include "random.hpp"
#include "secrets.hpp"

namespace asio = boost::asio;
using namespace selvary::server;

namespace {

// The refusals of the stop and the TLS goodbyes after them.
constexpr auto LAST_ANSWERS_WRITTEN = std::chrono::seconds(3);

std::string baseUrl(bool tls, const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(endpoint.port()) +
         std::string(API_BASE_PATH);
}

// Thousands of keep-alive connections need as many descriptors as the
// system lets this user have; the connection limit keeps some for files.
int raiseDescriptorLimit(int wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  // A process may raise its soft limit up to the hard one without privileges. The value is read
  // back afterwards because the call can fail.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  // Event loops, database connections and their files.
  constexpr rlim_t reserved = 256;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(wanted) + reserved) return wanted;
  // With 20000 wanted and a limit of 4096, 3840 connections are allowed; with a limit of 400, half
  // of it, 200.
  return static_cast<int>(limit.rlim_cur > reserved * 2 ? limit.rlim_cur - reserved : limit.rlim_cur / 2);
}

void makePrivateFolder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent and needs no folder. An existing folder keeps its
  // permissions.
  if (folder.empty() || std::filesystem::exists(folder)) return;
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

int run(const Options& options) {
  boost::system::error_code parseError;
  const auto address = asio::ip::make_address(options.address, parseError);
  if (parseError) {
    std::cerr << "selvary-server: неверный адрес " << options.address << '\n';
    return 2;
  }
  if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
    std::cerr << "selvary-server: для TLS нужны оба параметра, --tls-cert и --tls-key\n";
    return 2;
  }
  const bool tls = !options.tlsCertificate.empty();
  if (!address.is_loopback() && !tls) {
    std::cerr << "selvary-server: адрес " << options.address
              << " доступен не только с этой машины; без TLS (--tls-cert, --tls-key) сервер слушает только loopback\n";
    return 2;
  }

  ensureCrypto();
  makePrivateFolder(std::filesystem::path(options.database).parent_path());
  Store store(options.database);
  Mailer mailer(options.outbox, options.mailCommand, std::chrono::seconds(options.mailTimeoutSeconds), systemClock(),
                CONFIRMATION_LIFETIME_MS);

  // One event loop per thread; each connection stays on one of them.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::io_context*> contexts;
  for (unsigned i = 0; i < threads; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    contexts.push_back(loops.back().get());
  }
  asio::io_context& io = *contexts.front();
  // After the loops, so that answers they still hold go before their loops.
  ActivityRecorder activity(store);
  // Before the pool, whose dropped jobs give their places back.
  HashingShare hashing(options.passwordChecksPerMinute);
  // Password hashes take about 64 MiB each: a few at a time.
  WorkPool slowWork(std::clamp(threads / 4, 2u, 4u), 256);
  AddressLimit registrations(options.registrationsPerHour, ADDRESS_LIMIT_WINDOW_MS);
  AddressLimit guestLogins(options.guestLoginsPerHour, ADDRESS_LIMIT_WINDOW_MS);
  MatchCache matches;
  KnownTokens tokens;
  HttpSettings settings;
  settings.endpoint = asio::ip::tcp::endpoint(address, options.port);
  settings.allowedOrigins = options.allowedOrigins;
  settings.limits.connections = raiseDescriptorLimit(settings.limits.connections);
  settings.limits.connectionsPerAddress = options.connectionsPerAddress;
  if (tls) {
    settings.tlsCertificate = options.tlsCertificate;
    settings.tlsKey = options.tlsKey;
  }

  Api api(Services{store, systemClock(), rollSecureDice, mailer, activity, matches, tokens, slowWork, registrations,
                   guestLogins, hashing, ""});
  HttpServer server(contexts, api, settings);
  const std::string listening = baseUrl(tls, server.localEndpoint());
  // Confirmation links point here unless another public address is set.
  std::string publicBase = options.publicUrl.empty() ? listening : options.publicUrl;
  if (publicBase.back() != '/') publicBase += '/';
  api.setPublicBase(publicBase);
  api.startRemovingExpired();

  std::promise<void> stopAsked;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (!error) stopAsked.set_value();
  });

  std::cout << "listening on " << listening << std::endl;

  // Loops with no connection yet must not return before the first arrives.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  for (auto* context : contexts) keepRunning.push_back(asio::make_work_guard(*context));
  std::vector<std::thread> loopThreads;
  for (auto* context : contexts) loopThreads.emplace_back([context] { context->run(); });

  // A stop answers the requests already begun, up to the time a request
  // may take; those still waiting for the work pool then get a refusal.
  // The loops run until the answers are written, and the pool's jobs end
  // before anything they use is destroyed. The database closes last: its
  // log is folded in and removed.
  stopAsked.get_future().wait();
  server.close();
  const auto drained = [&](std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (server.openConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  drained(settings.limits.request + std::chrono::seconds(1));
  slowWork.stop();
  drained(LAST_ANSWERS_WRITTEN);
  for (auto* context : contexts) context->stop();
  for (auto& thread : loopThreads) thread.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A mail command that exits early must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  const ParsedOptions parsed = parseOptions(argc, argv);
  // Without options there is nothing to run, and the parser has already chosen the exit status.
  if (!parsed.options) return parsed.exitStatus;
  try {
    return run(*parsed.options);
  } catch (const std::exception& error) {
    std::cerr << "selvary-server: " << error.what() << '\n';
    return 1;
  }
}
